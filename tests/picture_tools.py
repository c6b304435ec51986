#!/usr/bin/python3
"""Pictures for the picture reader's tests, made and read with PIL.

  picture_tools.py sources           src.ppm, src.png, src_alpha.png and busy.png here
  picture_tools.py over IN OUT       IN as PIL shows it (first frame, turned
                                     upright, over black) into the PPM OUT
  picture_tools.py turned FORMAT N IN OUT [SCALE]   IN, each pixel made
                                     SCALE x SCALE, stored turned so that EXIF
                                     (TIFF: tag) orientation N shows it upright
  picture_tools.py apng OUT          src.png, then its negative, as an APNG
  picture_tools.py apngframes OUT [default|plain [PROFILE]]   an APNG of five frames of
                                     other sizes and places, each blended and disposed of
                                     otherwise, played three times; with default, a default
                                     image before them that is no frame; with PROFILE, its
                                     ICC profile
  picture_tools.py colourframes FORMAT OUT   red, green, blue, 64 x 64, 300 ms each,
                                     played twice, as a gif, png or webp
  picture_tools.py manyframes N OUT  a GIF of N 1 x 1 frames, white and black in turn
  picture_tools.py apngcomposed IN   the APNG IN's frames, each read by PIL, drawn with its
                                     alpha_composite as the chunks say, over black, into
                                     ref-0.ppm, ref-1.ppm, ... (PIL's own APNG reading loses
                                     alpha where a frame goes over another)
  picture_tools.py cmyk OUT          src.ppm as a CMYK JPEG (no YCC transform)
  picture_tools.py localtable IN OUT the GIF IN, its colours its frame's, the screen's others
  picture_tools.py manyscans IN OUT [N]  the progressive JPEG IN, its last scan N (600) times over
  picture_tools.py claims W H IN OUT the JPEG IN with its frame header claiming W x H
  picture_tools.py hostile KIND OUT  a tiny file claiming a huge picture (see hostile())
  picture_tools.py grid HEIC ROWS COLUMNS OUT   a HEIC grid of ROWS x COLUMNS tiles, each
                                     the picture in HEIC (its one image, as heif-enc writes it)
  picture_tools.py flatpng W H OUT   a W x H PNG of one colour, a row at a time
  picture_tools.py reduce IN X Y OUT IN with each X x Y block averaged, into the PPM OUT
  picture_tools.py linear KIND IN OUT IN's colours as linear light in a KIND file: exr
                                     (uncompressed, half floats, alpha multiplied in; exrp3
                                     the same with Display P3's chromaticities),
                                     pfm (little-endian), or rgbe (the Radiance reader's
                                     reading of the HDR file IN, put in sRGB, into the PPM OUT)
  picture_tools.py dng IN OUT        IN as a 16-bit RGGB mosaic in a DNG
  picture_tools.py farbfeld IN OUT   IN in farbfeld
  picture_tools.py tga IN OUT [rle] [top]  IN as PIL writes TGA, run-length, rows top first
  picture_tools.py icon PNG OUT      an ICO of PNG (256 x 256) and a 32 x 32 image
  picture_tools.py bmpicon PNG OUT   an ICO of one 24-bit BMP image with its mask
  picture_tools.py pnm PNG MAXVAL OUT  a PPM of samples up to MAXVAL
  picture_tools.py bottomfirst HDR OUT  a flat Radiance HDR stored bottom row first
  picture_tools.py tgavariant PNG OUT KIND  rgb16, map15 or right (see tga_variant)
  picture_tools.py svg OUT           an SVG of shapes, half-transparent paint and text, which
                                     also shows src.png by reference; a.svg the same without it
  picture_tools.py profile NAME OUT  an ICC profile made with Little CMS: p3 (Display P3)
                                     or rec2020 (BT.2020 primaries, BT.709 curve)
  picture_tools.py tagged FORMAT PROFILE OUT   vivid.png (written here) stored as FORMAT
                                     with the ICC profile PROFILE: png, png16, jpeg, webp,
                                     tiff, jxl, heic, avif, jp2, cmykjpeg, cmyktiff
  picture_tools.py insrgb IN OUT [PROFILE]   IN turned into sRGB through its own profile
                                     (or PROFILE) by Little CMS, as PIL's ImageCms does it,
                                     into the PPM OUT
  picture_tools.py bmpv5 IN PROFILE OUT   IN as a 24-bit BMP, version 5 header, PROFILE embedded
  picture_tools.py informula IN OUT NAME   IN's numbers as the profile NAME (above) means
                                     them, turned into sRGB by the formulas here
  picture_tools.py nclx FILE P T     the HEIF FILE's colour codes made primaries P, transfer T
  picture_tools.py vivid             vivid.png: hues, full to pale, and a grey ramp
  picture_tools.py pngcolour KIND OUT REF   vivid.png (16-bit for iccp16) in a PNG whose
                                     colours are told by KIND (gamma1, gamma18, chrm, chrm-22,
                                     srgb, cicp-p3, cicp-over-iccp, cicp-2020-linear, iccp16),
                                     and REF, its colours
                                     turned into sRGB by the formulas here
  picture_tools.py shrink IN W H OUT [N]   IN averaged down to W x H, into the PPM OUT:
                                     pixel (X, Y) from the bottom left the mean of columns
                                     [X * width // W, (X + 1) * width // W) and likewise
                                     rows; then shown as EXIF orientation N says
"""
import io
import struct
import sys
import zlib
from PIL import Image, ImageOps

# What turns a picture stored for orientation N upright, undone.
UNDO = {2: Image.FLIP_LEFT_RIGHT, 3: Image.ROTATE_180, 4: Image.FLIP_TOP_BOTTOM,
        5: Image.TRANSPOSE, 6: Image.ROTATE_90, 7: Image.TRANSVERSE, 8: Image.ROTATE_270}


def sources():
    # Odd sides, colours that change across and down, a white block top left.
    w, h = 61, 41
    rgb = Image.new('RGB', (w, h))
    rgb.putdata([(255, 255, 255) if x < 12 and y < 8 else (40 + 3 * x, 30 + 4 * y, 220 - 2 * x - y)
                 for y in range(h) for x in range(w)])
    rgb.save('src.ppm')
    rgb.save('src.png')
    alpha = rgb.convert('RGBA')
    alpha.putalpha(Image.linear_gradient('L').rotate(90).resize((w, h)))
    alpha.save('src_alpha.png')
    # Larger and hard to compress: files with something to cut and damage.
    busy = Image.effect_noise((160, 120), 60).convert('RGB')
    Image.blend(busy, rgb.resize(busy.size), 0.5).save('busy.png')


def over(source, target):
    picture = Image.open(source)
    picture.seek(0)
    picture = ImageOps.exif_transpose(picture).convert('RGBA')
    Image.alpha_composite(Image.new('RGBA', picture.size, (0, 0, 0, 255)), picture) \
        .convert('RGB').save(target, 'PPM')


def turned(kind, orientation, source, target, scale=1):
    stored = Image.open(source).convert('RGB')
    stored = stored.resize((stored.width * scale, stored.height * scale), Image.NEAREST)
    if orientation in UNDO:
        stored = stored.transpose(UNDO[orientation])
    exif = Image.Exif()
    exif[0x0112] = orientation
    if kind == 'jpeg':
        stored.save(target, 'JPEG', quality=100, subsampling=0, exif=exif.tobytes())
    elif kind == 'tiff':
        stored.save(target, 'TIFF', tiffinfo={0x0112: orientation})
    else:
        stored.save(target, kind.upper(), lossless=True, exif=exif.tobytes())


def shrink(source, width, height, target, orientation=1):
    picture = Image.open(source).convert('RGB')
    w, h = picture.size
    pixels = picture.load()
    shrunk = Image.new('RGB', (width, height))
    for y in range(height):
        rows = range(h - (y + 1) * h // height, h - y * h // height)  # from the top
        for x in range(width):
            columns = range(x * w // width, (x + 1) * w // width)
            count = len(rows) * len(columns)
            sums = [sum(pixels[c, r][k] for r in rows for c in columns) for k in range(3)]
            shrunk.putpixel((x, height - 1 - y), tuple((s + count // 2) // count for s in sums))
    if orientation in UNDO:
        # Undoing the undo: each is its own inverse but the quarter turns.
        shown = {6: Image.ROTATE_270, 8: Image.ROTATE_90}.get(orientation, UNDO[orientation])
        shrunk = shrunk.transpose(shown)
    shrunk.save(target, 'PPM')


def flat_png(width, height, target):
    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body))
    row = b'\0' + bytes((200, 100, 50)) * width
    pack = zlib.compressobj(9)
    data = b''.join(pack.compress(row) for _ in range(height)) + pack.flush()
    with open(target, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
                  chunk(b'IDAT', data) + chunk(b'IEND', b''))


def local_table(source, target):
    gif = bytearray(open(source, 'rb').read())
    flags = gif[10]
    assert flags & 0x80, 'a global colour table'
    size = 3 << ((flags & 7) + 1)
    table = bytes(gif[13:13 + size])
    gif[13:13 + size] = bytes(255 - c for c in table)  # the global one, inverted
    at = 13 + size
    while gif[at] == 0x21:  # extensions, up to the frame
        at += 2
        while gif[at]:
            at += gif[at] + 1
        at += 1
    assert gif[at] == 0x2C, 'an image descriptor'
    gif[at + 9] |= 0x80 | (flags & 7)
    gif[at + 10:at + 10] = table
    open(target, 'wb').write(gif)


def many_scans(source, target, count=600):
    jpeg = open(source, 'rb').read()
    last, end = jpeg.rfind(b'\xff\xda'), jpeg.rfind(b'\xff\xd9')
    open(target, 'wb').write(jpeg[:end] + jpeg[last:end] * int(count) + jpeg[end:])


def claims(width, height, source, target):
    jpeg = bytearray(open(source, 'rb').read())
    frame = max(jpeg.find(b'\xff\xc0'), jpeg.find(b'\xff\xc2'))  # baseline or progressive
    jpeg[frame + 5:frame + 9] = struct.pack('>HH', height, width)
    open(target, 'wb').write(jpeg)


def chunk(kind, data):
    """A PNG chunk."""
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def riff(kind, data):
    return kind + struct.pack('<I', len(data)) + data + b'\0' * (len(data) & 1)


def bits(fields):
    """(value, width) pairs packed least significant bit first, as VP8L reads them."""
    number, at = 0, 0
    for value, width in fields:
        number, at = number | value << at, at + width
    return number.to_bytes((at + 7) // 8, 'little')


def vp8l(width, height):
    """Lossless WebP data for one colour: five one-symbol codes, no bits a pixel."""
    header = bits([(0x2F, 8), (width - 1, 14), (height - 1, 14), (0, 1), (0, 3)])
    codes = [(0, 1), (0, 1), (0, 1)]  # no transform, no colour cache, one code group
    for symbol in (200, 100, 50, 255, 0):  # green, red, blue, alpha, distance
        codes += [(1, 1), (0, 1), (1, 1), (symbol, 8)]
    return header + bits(codes)


def box(kind, data, version=None, flags=0):
    """An ISO media box; a full box when it has a version."""
    head = b'' if version is None else bytes([version]) + flags.to_bytes(3, 'big')
    return struct.pack('>I', 8 + len(head) + len(data)) + kind + head + data


def boxes(data, at, end):
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        yield kind, at, at + size
        at += size


def grid(source, rows, columns, target):
    """Every tile the one image of the HEIC `source`: its hvcC, ispe and coded data."""
    heic = open(source, 'rb').read()
    top = {kind: (at, end) for kind, at, end in boxes(heic, 0, len(heic))}
    meta = {kind: (at, end) for kind, at, end in boxes(heic, top[b'meta'][0] + 12, top[b'meta'][1])}
    iprp = {kind: (at, end) for kind, at, end in boxes(heic, meta[b'iprp'][0] + 8, meta[b'iprp'][1])}
    props = {kind: heic[at:end] for kind, at, end in boxes(heic, iprp[b'ipco'][0] + 8, iprp[b'ipco'][1])}
    iloc = heic[meta[b'iloc'][0] + 12:meta[b'iloc'][1]]  # version 0, sizes 4, one extent
    base, offset, length = struct.unpack('>I2xII', iloc[8:22])
    tile = heic[base + offset:base + offset + length]
    width, height = struct.unpack('>II', props[b'ispe'][12:20])
    n = rows * columns  # the tiles are items 1 to n, the grid n + 1
    layout = bytes([0, 0, rows - 1, columns - 1]) + struct.pack('>HH', width * columns, height * rows)
    infe = b''.join(box(b'infe', struct.pack('>HH', i, 0) + b'hvc1\0', 2, 1) for i in range(1, n + 1))
    infe += box(b'infe', struct.pack('>HH', n + 1, 0) + b'grid\0', 2)
    ipco = box(b'ipco', props[b'hvcC'] + props[b'ispe'] +
               box(b'ispe', struct.pack('>II', width * columns, height * rows), 0))
    ipma = box(b'ipma', struct.pack('>I', n + 1) + b''.join(
        struct.pack('>HBBB', i, 2, 0x81, 2) for i in range(1, n + 1)) + struct.pack('>HBB', n + 1, 1, 3), 0)
    tiles = b''.join(struct.pack('>H', i) for i in range(1, n + 1))

    def meta_box(data_at):
        extents = b''.join(struct.pack('>HHHHII', i, 0, 0, 1, data_at, len(tile)) for i in range(1, n + 1))
        extents += struct.pack('>HHHHII', n + 1, 1, 0, 1, 0, len(layout))  # in idat
        return box(b'meta', box(b'hdlr', bytes(4) + b'pict' + bytes(13), 0) +
                   box(b'pitm', struct.pack('>H', n + 1), 0) +
                   box(b'iloc', b'\x44\0' + struct.pack('>H', n + 1) + extents, 1) +
                   box(b'iinf', struct.pack('>H', n + 1) + infe, 0) +
                   box(b'iref', box(b'dimg', struct.pack('>HH', n + 1, n) + tiles), 0) +
                   box(b'iprp', ipco + ipma) + box(b'idat', layout), 0)
    ftyp = box(b'ftyp', b'heic' + bytes(4) + b'mif1heic')
    data_at = len(ftyp) + len(meta_box(0)) + 8
    open(target, 'wb').write(ftyp + meta_box(data_at) + box(b'mdat', tile))


def hostile(kind, target):
    """Files of a few bytes that claim pictures near the limit (26000 x 27000)."""
    w, h = 26000, 27000
    small = Image.new('RGB', (16, 16), (200, 100, 50))
    if kind in ('jpeg3', 'jpeg4'):  # progressive, cut off in its first scan
        small.convert('RGB' if kind == 'jpeg3' else 'CMYK').save('h.jpg', progressive=True)
        claims(w, h, 'h.jpg', 'h2.jpg')
        jpeg = open('h2.jpg', 'rb').read()
        open(target, 'wb').write(jpeg[:jpeg.find(b'\xff\xda') + 20])
    elif kind == 'webpanim':  # a canvas and one 1 x 1 frame
        frame = bytes(15) + b'\2'  # at 0, 0; 1 x 1; no time; not blended
        body = (riff(b'VP8X', struct.pack('<I', 0x12) + (w - 1).to_bytes(3, 'little') +
                     (h - 1).to_bytes(3, 'little')) +
                riff(b'ANIM', bytes(6)) + riff(b'ANMF', frame + riff(b'VP8L', vp8l(1, 1))))
        open(target, 'wb').write(riff(b'RIFF', b'WEBP' + body))
    elif kind == 'webpflat':  # lossless, 16383 x 16383, one colour
        open(target, 'wb').write(riff(b'RIFF', b'WEBP' + riff(b'VP8L', vp8l(16383, 16383))))
    elif kind == 'pngalpha':  # interlaced RGBA, 20 bytes of pixels
        png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 1))
        open(target, 'wb').write(png + chunk(b'IDAT', zlib.compress(bytes(400))[:20]))
    elif kind == 'gif':  # the screen, and a 1 x 1 frame
        open(target, 'wb').write(b'GIF89a' + struct.pack('<HHBBB', w, h, 0, 0, 0) +
                                 b',' + struct.pack('<HHHHB', 0, 0, 1, 1, 0x80) + bytes(6) +
                                 b'\x02\x02\x44\x01\x00;')
    elif kind == 'heifmany':  # an item table claiming 5000 images (their entries left out)
        iinf = box(b'iinf', struct.pack('>H', 5000), 0)
        open(target, 'wb').write(box(b'ftyp', b'heic' + bytes(4) + b'mif1heic') + box(b'meta', iinf, 0))
    elif kind == 'tiff':  # two strips, the second missing
        entries = [(256, 4, w), (257, 4, h), (258, 3, 8), (259, 3, 1), (262, 3, 1),
                   (273, 4, 0), (277, 3, 1), (278, 4, h // 2), (279, 4, 0)]
        ifd = struct.pack('<H', len(entries))
        for tag, kind_, value in entries:
            count = 2 if tag in (273, 279) else 1
            value = {273: 8 + 2 + 12 * len(entries) + 4, 279: value + 16}.get(tag, value)
            ifd += struct.pack('<HHII', tag, kind_, count, value)
        arrays = struct.pack('<II', 200, 0) + struct.pack('<II', 4, 0)
        open(target, 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + bytes(4) + arrays)


def to_linear(v):
    v /= 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def to_srgb(v):
    v = min(max(v, 0.0), 1.0)
    return round(255 * (v * 12.92 if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055))


def exr(picture, target, chromaticities=None):
    w, h = picture.size
    pixels = list(picture.convert('RGBA').getdata())
    def attribute(name, kind, value):
        return name.encode() + b'\0' + kind.encode() + b'\0' + struct.pack('<i', len(value)) + value
    channels = b''.join(bytes([c, 0]) + struct.pack('<iBBBBii', 1, 0, 0, 0, 0, 1, 1) for c in b'ABGR') + b'\0'
    box = struct.pack('<iiii', 0, 0, w - 1, h - 1)
    header = (b'\x76\x2f\x31\x01' + struct.pack('<i', 2) + attribute('channels', 'chlist', channels) +
              attribute('compression', 'compression', b'\0') + attribute('dataWindow', 'box2i', box) +
              attribute('displayWindow', 'box2i', box) + attribute('lineOrder', 'lineOrder', b'\0') +
              attribute('pixelAspectRatio', 'float', struct.pack('<f', 1)) +
              attribute('screenWindowCenter', 'v2f', struct.pack('<ff', 0, 0)) +
              attribute('screenWindowWidth', 'float', struct.pack('<f', 1)) +
              (attribute('chromaticities', 'chromaticities', struct.pack('<8f', *chromaticities))
               if chromaticities else b'') + b'\0')
    rows = []
    for y in range(h):
        row = pixels[y * w:(y + 1) * w]
        alpha = [p[3] / 255 for p in row]
        data = struct.pack('<%de' % w, *alpha)
        for c in (2, 1, 0):  # B, G, R: alphabetical, after A
            data += struct.pack('<%de' % w, *[to_linear(p[c]) * a for p, a in zip(row, alpha)])
        rows.append(struct.pack('<ii', y, len(data)) + data)
    at = len(header) + 8 * h
    table = b''
    for row in rows:
        table += struct.pack('<Q', at)
        at += len(row)
    open(target, 'wb').write(header + table + b''.join(rows))


def pfm(picture, target):
    w, h = picture.size
    pixels = list(picture.convert('RGB').getdata())
    data = b''.join(struct.pack('<3f', *[to_linear(c) for c in pixels[y * w + x]])
                    for y in reversed(range(h)) for x in range(w))
    open(target, 'wb').write(b'PF\n%d %d\n-1.0\n' % (w, h) + data)


def rgbe_rows(source):
    """A Radiance HDR's size and its rows (top first) of RGBE pixels."""
    d = open(source, 'rb').read()
    at = d.index(b'\n\n') + 2
    end = d.index(b'\n', at)
    _, h, _, w = d[at:end].split()
    w, h = int(w), int(h)
    at = end + 1
    rows = []
    for y in range(h):
        row = [[0] * 4 for _ in range(w)]
        if d[at] == 2 and d[at + 1] == 2:
            at += 4
            for c in range(4):
                x = 0
                while x < w:
                    n = d[at]
                    at += 1
                    for k in range(n & 127 if n > 128 else n):
                        row[x][c] = d[at] if n > 128 else d[at + k]
                        x += 1
                    at += 1 if n > 128 else n
        else:
            for x in range(w):
                row[x] = list(d[at:at + 4])
                at += 4
        rows.append(row)
    return w, h, rows


def rgbe(source, target):
    w, h, rows = rgbe_rows(source)
    picture = Image.new('RGB', (w, h))
    for y, row in enumerate(rows):
        for x, (r, g, b, e) in enumerate(row):
            f = 2.0 ** (e - 136) if e else 0
            picture.putpixel((x, y), tuple(to_srgb((m + 0.5) * f) for m in (r, g, b)))
    picture.save(target, 'PPM')


def dng(source, target, *options):
    """A DNG of a mosaic, or with 'linear' of whole RGB pixels (LinearRaw);
    with 'last' its directory after its data, as libtiff writes it."""
    linear_raw = 'linear' in options
    picture = Image.open(source).convert('RGB')
    w, h = picture.size
    w, h = w - w % 2, h - h % 2
    pixels = picture.load()
    def level(v):
        return struct.pack('<H', int(to_linear(v) * 4095 + 0.5))
    if linear_raw:
        data = b''.join(level(pixels[x, y][c]) for y in range(h) for x in range(w) for c in range(3))
    else:
        data = b''.join(level(pixels[x, y][(0, 1, 1, 2)[y % 2 * 2 + x % 2]])
                        for y in range(h) for x in range(w))
    entries = []
    def entry(tag, kind, count, value):
        entries.append((tag, kind, count, value))
    def rational(values, signed=False):
        return b''.join(struct.pack('<ii' if signed else '<II', int(v * 10000), 10000) for v in values)
    ifd_size = 2 + (17 if linear_raw else 19) * 12 + 4
    data_at = 8 if 'last' in options else 8 + ifd_size
    blobs = {}
    def blob(data):
        offset = data_at + sum(len(b) for b in blobs.values())
        blobs[offset] = data
        return offset
    make = blob(b'Test\0')
    model = blob(b'Mosaic\0')
    matrix = blob(rational([1, 0, 0, 0, 1, 0, 0, 0, 1], True))
    neutral = blob(rational([1, 1, 1]))
    strip = blob(data)
    entry(254, 4, 1, 0)
    entry(256, 4, 1, w)
    entry(257, 4, 1, h)
    entry(258, 3, 1, 16)
    entry(259, 3, 1, 1)
    entry(262, 3, 1, 34892 if linear_raw else 32803)
    entry(271, 2, 5, make)
    entry(272, 2, 7, model)
    entry(273, 4, 1, strip)
    entry(277, 3, 1, 3 if linear_raw else 1)
    entry(278, 4, 1, h)
    entry(279, 4, 1, len(data))
    if not linear_raw:
        entry(33421, 3, 2, 2 | 2 << 16)
        entry(33422, 1, 4, 0 | 1 << 8 | 1 << 16 | 2 << 24)
    entry(50706, 1, 4, 1 | 4 << 8)
    entry(50717, 4, 1, 4095)
    entry(50721, 10, 9, matrix)
    entry(50728, 5, 3, neutral)
    entry(50778, 3, 1, 21)
    ifd = struct.pack('<H', len(entries)) + b''.join(
        struct.pack('<HHII', *e) for e in sorted(entries)) + struct.pack('<I', 0)
    assert len(ifd) == ifd_size
    body = b''.join(blobs[k] for k in sorted(blobs))
    if 'last' in options:
        open(target, 'wb').write(b'II*\0' + struct.pack('<I', 8 + len(body)) + body + ifd)
    else:
        open(target, 'wb').write(b'II*\0' + struct.pack('<I', 8) + ifd + body)


def farbfeld(source, target):
    picture = Image.open(source).convert('RGBA')
    open(target, 'wb').write(b'farbfeld' + struct.pack('>II', *picture.size) + b''.join(
        struct.pack('>4H', *[v * 257 for v in p]) for p in picture.getdata()))


def svg(target):
    text = ('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" '
            'xmlns:xlink="http://www.w3.org/1999/xlink" width="120" height="80" viewBox="0 0 60 40">'
            '<rect width="60" height="40" fill="#3060c0"/>'
            '<circle cx="20" cy="20" r="15" fill="rgb(250,200,40)" fill-opacity="0.7"/>'
            '<text x="30" y="35" font-size="12" font-family="serif" fill="white">Ab</text>%s</svg>\n')
    open(target, 'w').write(text % '<image xlink:href="src.png" width="30" height="20"/>')
    open('a.svg', 'w').write(text % '')


def bottom_first(source, target):
    """A Radiance HDR stored flat, bottom row first."""
    w, h, rows = rgbe_rows(source)
    flat = b''.join(bytes(pixel) for row in reversed(rows) for pixel in row)
    open(target, 'wb').write(b'#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n+Y %d +X %d\n' % (h, w) + flat)


def tga_variant(source, target, kind):
    """A TGA the common writers do not make: 'rgb16' true colour of 5 bits a
    channel, 'map15' colour-mapped with 15-bit entries, 'right' 24-bit stored
    right to left."""
    picture = Image.open(source).convert('RGB')
    w, h = picture.size
    rows = [[picture.getpixel((x, y)) for x in range(w)] for y in reversed(range(h))]
    five = lambda r, g, b: struct.pack('<H', (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
    if kind == 'map15':
        quantised = picture.quantize(200)
        palette = quantised.getpalette()[:600]
        colours = b''.join(five(*palette[i * 3:i * 3 + 3]) for i in range(200))
        header = struct.pack('<BBBHHBHHHHBB', 0, 1, 1, 0, 200, 15, 0, 0, w, h, 8, 0)
        data = bytes(quantised.getpixel((x, y)) for y in reversed(range(h)) for x in range(w))
        open(target, 'wb').write(header + colours + data)
        return
    right = kind == 'right'
    depth = 24 if right else 16
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, w, h, depth, 0x10 if right else 0)
    pixel = (lambda r, g, b: bytes((b, g, r))) if right else five
    data = b''.join(pixel(*(row[w - 1 - x] if right else row[x])) for row in rows for x in range(w))
    open(target, 'wb').write(header + data)


def pnm(source, maxval, target):
    """A PPM whose samples go up to `maxval` (two bytes each past 255)."""
    picture = Image.open(source).convert('RGB')
    maxval = int(maxval)
    size = 2 if maxval > 255 else 1
    data = b''.join(((c * maxval * 2 + 255) // 510).to_bytes(size, 'big')
                    for pixel in picture.getdata() for c in pixel)
    open(target, 'wb').write(b'P6\n%d %d\n%d\n' % (*picture.size, maxval) + data)


def bmp_icon(source, target):
    """An ICO of one 24-bit BMP image and its mask (transparent where the
    source's alpha is under half)."""
    picture = Image.open(source).convert('RGBA')
    w, h = picture.size
    colour_row = (w * 3 + 3) // 4 * 4
    mask_row = (w + 31) // 32 * 4
    colours = b''
    mask = b''
    for y in reversed(range(h)):
        pixels = [picture.getpixel((x, y)) for x in range(w)]
        colours += b''.join(bytes((b, g, r)) for r, g, b, a in pixels).ljust(colour_row, b'\0')
        bits = 0
        for x, (r, g, b, a) in enumerate(pixels):
            bits |= (a < 128) << (mask_row * 8 - 1 - x)
        mask += bits.to_bytes(mask_row, 'big')
    image = struct.pack('<IiiHHIIiiII', 40, w, h * 2, 1, 24, 0, 0, 0, 0, 0, 0) + colours + mask
    directory = struct.pack('<HHH', 0, 1, 1) + struct.pack('<BBBBHHII', w, h, 0, 0, 1, 24,
                                                           len(image), 22)
    open(target, 'wb').write(directory + image)


def linear(kind, source, target):
    if kind == 'rgbe':
        rgbe(source, target)
    else:
        {'exr': exr, 'pfm': pfm, 'exrp3': lambda p, t: exr(p, t, P3_XY)}[kind](
            Image.open(source), target)


# --- Colours as files say they mean them -------------------------------------

SRGB_XY = (0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290)
P3_XY = (0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.3127, 0.3290)
BT2020_XY = (0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290)
SRGB_CURVE = (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045)
BT709_CURVE = (1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081)
PROFILES = {'p3': (P3_XY, SRGB_CURVE), 'rec2020': (BT2020_XY, BT709_CURVE),
            'linear': (SRGB_XY, (1, 1, 0, 0, 0))}


def vivid():
    """64 x 48: hues across, from full colour at the top to white and grey
    below, with a grey ramp in the last rows."""
    import colorsys
    w, h = 64, 48
    pixels = []
    for y in range(h):
        for x in range(w):
            if y >= 44:
                level = round(255 * x / (w - 1))
                pixels.append((level, level, level))
                continue
            r, g, b = colorsys.hsv_to_rgb(x / w, 1 - (y % 22) / 22, 1.0 if y < 22 else 0.55)
            pixels.append((round(255 * r), round(255 * g), round(255 * b)))
    picture = Image.new('RGB', (w, h))
    picture.putdata(pixels)
    picture.save('vivid.png')
    return picture


def lcms_profile(xy, curve):
    """An RGB matrix-shaper ICC profile's bytes, made by Little CMS itself."""
    import ctypes
    lcms = ctypes.CDLL('liblcms2.so.2')
    lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
    lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
    xyY = ctypes.c_double * 3
    white = xyY(xy[6], xy[7], 1.0)
    primaries = (ctypes.c_double * 9)(xy[0], xy[1], 1.0, xy[2], xy[3], 1.0, xy[4], xy[5], 1.0)
    tone = lcms.cmsBuildParametricToneCurve(None, 4, (ctypes.c_double * 5)(*curve))
    profile = lcms.cmsCreateRGBProfile(white, primaries, (ctypes.c_void_p * 3)(tone, tone, tone))
    size = ctypes.c_uint32(0)
    lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), None, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    lcms.cmsSaveProfileToMem(ctypes.c_void_p(profile), data, ctypes.byref(size))
    return data.raw


def profile_bytes(path):
    return open(path, 'rb').read()


def png16(picture, target, extra=b''):
    """A 16-bit RGB PNG of the 8-bit picture, each sample v * 257 plus a
    little of its neighbour, so that the low bytes matter."""
    rows = b''
    for y in range(picture.height):
        rows += b'\0'
        for x in range(picture.width):
            for c, v in enumerate(picture.getpixel((x, y))):
                rows += struct.pack('>H', min(65535, v * 257 + (x * 37 + c * 11) % 200))
    head = struct.pack('>IIBBBBB', picture.width, picture.height, 16, 2, 0, 0, 0)
    with open(target, 'wb') as out:
        out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', head) + extra +
                  chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


def with_jp2_profile(path, profile):
    """The JP2 file at `path` with its colour box made an ICC one."""
    data = open(path, 'rb').read()
    header = data.index(b'jp2h') - 4
    colour = data.index(b'colr', header) - 4
    old = struct.unpack('>I', data[colour:colour + 4])[0]
    new = struct.pack('>I', 8 + 3 + len(profile)) + b'colr' + bytes([2, 0, 0]) + profile
    length = struct.unpack('>I', data[header:header + 4])[0] - old + len(new)
    data = (data[:header] + struct.pack('>I', length) + data[header + 4:colour] + new +
            data[colour + old:])
    open(path, 'wb').write(data)


def tagged(kind, profile_path, target):
    import subprocess
    picture = vivid()
    profile = profile_bytes(profile_path)
    if kind == 'png16':
        return png16(picture, target, chunk(b'iCCP', b'p\0\0' + zlib.compress(profile)))
    if kind in ('greyjpeg', 'greypng'):
        return picture.convert('L').save(target, 'JPEG' if kind == 'greyjpeg' else 'PNG',
                                         icc_profile=profile, quality=95)
    if kind in ('cmykjpeg', 'cmyktiff'):
        cmyk = picture.convert('CMYK')
        return cmyk.save(target, 'JPEG' if kind == 'cmykjpeg' else 'TIFF', quality=95,
                         icc_profile=profile)
    if kind in ('png', 'jpeg', 'tiff', 'webp'):
        options = {'jpeg': {'quality': 95}, 'webp': {'lossless': True}}.get(kind, {})
        return picture.save(target, kind.upper(), icc_profile=profile, **options)
    picture.save('tagged.png', icc_profile=profile)
    if kind == 'jxl':
        command = ['cjxl', '-d', '0', '--quiet', 'tagged.png', target]
    elif kind in ('heic', 'avif'):
        command = ['heif-enc', '-L', '--matrix_coefficients=0', '-o', target, 'tagged.png']
        command[1:1] = ['-A'] if kind == 'avif' else []
    elif kind == 'jp2':
        picture.save(target, 'JPEG2000', irreversible=False, no_jp2=False)
        return with_jp2_profile(target, profile)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)


def in_srgb(source, target, profile_path=None):
    import io
    from PIL import ImageCms
    picture = Image.open(source)
    profile = profile_bytes(profile_path) if profile_path else picture.info['icc_profile']
    profile = ImageCms.ImageCmsProfile(io.BytesIO(profile))
    mode = picture.mode if picture.mode in ('CMYK', 'L') else 'RGB'
    # As the viewer: the profile's own intent, lookup tables finely precalculated.
    transform = ImageCms.buildTransform(profile, ImageCms.createProfile('sRGB'), mode, 'RGB',
                                        ImageCms.getDefaultIntent(profile),
                                        ImageCms.FLAGS['HIGHRESPRECALC'])
    ImageCms.applyTransform(picture.convert(mode), transform).save(target, 'PPM')


def decoded(v, curve):
    g, a, b, c, d = curve
    return (a * v + b) ** g if v >= d else c * v


def to_xyz(xy):
    """The matrix from linear RGB with these primaries to XYZ."""
    def column(x, y):
        return (x / y, 1.0, (1 - x - y) / y)
    cols = [column(xy[i], xy[i + 1]) for i in (0, 2, 4)]
    white = column(xy[6], xy[7])
    scale = solve([[cols[j][i] for j in range(3)] for i in range(3)], white)
    return [[cols[j][i] * scale[j] for j in range(3)] for i in range(3)]


def solve(m, v):
    """x with m x = v (3 x 3), by Cramer's rule."""
    def det(a):
        return (a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]))
    whole = det(m)
    return [det([[v[i] if j == k else m[i][j] for j in range(3)] for i in range(3)]) / whole
            for k in range(3)]


def bradford(source_white, target_white):
    """Chromatic adaptation between whites given as x, y."""
    b = [[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]]
    def cone(x, y):
        xyz = (x / y, 1.0, (1 - x - y) / y)
        return [sum(b[i][j] * xyz[j] for j in range(3)) for i in range(3)]
    s, t = cone(*source_white), cone(*target_white)
    inverse = [solve(b, [1.0 if i == k else 0.0 for i in range(3)]) for k in range(3)]
    inverse = [[inverse[j][i] for j in range(3)] for i in range(3)]
    scaled = [[b[i][j] * t[i] / s[i] for j in range(3)] for i in range(3)]
    return [[sum(inverse[i][k] * scaled[k][j] for k in range(3)) for j in range(3)]
            for i in range(3)]


def converter(xy, curve):
    """Numbers 0..1 with these primaries and curve into sRGB 0..255."""
    forward = to_xyz(xy)
    adapt = bradford(xy[6:8], SRGB_XY[6:8])
    srgb = to_xyz(SRGB_XY)
    def convert(rgb):
        linear = [decoded(v, curve) for v in rgb]
        xyz = [sum(forward[i][j] * linear[j] for j in range(3)) for i in range(3)]
        xyz = [sum(adapt[i][j] * xyz[j] for j in range(3)) for i in range(3)]
        out = solve(srgb, xyz)
        return tuple(to_srgb(v) for v in out)
    return convert


def bmp_v5(source, profile_path, target):
    """A 24-bit BMP with a version 5 header and the ICC profile embedded
    after its pixels."""
    picture = Image.open(source).convert('RGB')
    w, h = picture.size
    stride = (w * 3 + 3) // 4 * 4
    pixels = b''
    for y in range(h - 1, -1, -1):
        row = b''.join(bytes(picture.getpixel((x, y))[::-1]) for x in range(w))
        pixels += row + b'\0' * (stride - len(row))
    profile = profile_bytes(profile_path)
    header = struct.pack('<IiiHHIIiiII', 124, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header += struct.pack('<IIII', 0, 0, 0, 0) + struct.pack('<I', 0x4D424544) + b'\0' * 36
    header += struct.pack('<III', 0, 0, 0) + struct.pack('<IIII', 4, 124 + len(pixels),
                                                         len(profile), 0)
    offset = 14 + len(header)
    data = header + pixels + profile
    open(target, 'wb').write(b'BM' + struct.pack('<IHHI', 14 + len(data), 0, 0, offset) + data)


def in_formula(source, target, name):
    """The RGB numbers of `source` as PROFILES[name] means them, into sRGB."""
    picture = Image.open(source).convert('RGB')
    convert = converter(*PROFILES[name])
    ref = Image.new('RGB', picture.size)
    ref.putdata([convert([v / 255 for v in p]) for p in picture.getdata()])
    ref.save(target, 'PPM')


def png_colour(kind, target, reference):
    picture = vivid()
    gamma = lambda g: chunk(b'gAMA', struct.pack('>I', round(100000 / g)))
    chrm = chunk(b'cHRM', struct.pack('>8I', *(round(v * 100000) for v in
                                              P3_XY[6:] + P3_XY[:6])))
    kinds = {  # extra chunks, and the primaries and curve they mean
        'gamma1': (gamma(1.0), SRGB_XY, (1, 1, 0, 0, 0)),
        'gamma18': (gamma(1.8), SRGB_XY, (1.8, 1, 0, 0, 0)),
        'chrm': (gamma(1.8) + chrm, P3_XY, (1.8, 1, 0, 0, 0)),
        'chrm-22': (gamma(2.2) + chrm, P3_XY, SRGB_CURVE),  # 1/2.2 taken as sRGB's curve
        'srgb': (chunk(b'sRGB', b'\0') + gamma(1.0), SRGB_XY, SRGB_CURVE),
        'cicp-p3': (chunk(b'cICP', bytes([12, 13, 0, 1])), P3_XY, SRGB_CURVE),
        'cicp-over-iccp': (chunk(b'cICP', bytes([12, 13, 0, 1])) + chunk(b'iCCP', b'p\0\0' + zlib.compress(
            profile_bytes('/usr/share/color/icc/colord/SwappedRedAndGreen.icc'))), P3_XY, SRGB_CURVE),
        'cicp-2020-linear': (chunk(b'cICP', bytes([9, 8, 0, 1])), BT2020_XY, (1, 1, 0, 0, 0)),
        'iccp16': (chunk(b'iCCP', b'p\0\0' + zlib.compress(lcms_profile(P3_XY, SRGB_CURVE))),
                   P3_XY, SRGB_CURVE),
    }
    extra, xy, curve = kinds[kind]
    convert = converter(xy, curve)
    if kind == 'iccp16':
        png16(picture, target, extra)
        samples = [[min(65535, v * 257 + (x * 37 + c * 11) % 200)
                    for c, v in enumerate(picture.getpixel((x, y)))]
                   for y in range(picture.height) for x in range(picture.width)]
        values = [convert([v / 65535 for v in s]) for s in samples]
    else:
        buffer = open('vivid.png', 'rb').read()
        at = 8 + 25  # after IHDR
        open(target, 'wb').write(buffer[:at] + extra + buffer[at:])
        values = [convert([v / 255 for v in p]) for p in picture.getdata()]
    ref = Image.new('RGB', picture.size)
    ref.putdata(values)
    ref.save(reference, 'PPM')


def apng_frames(target, default=None, profile=None):
    """Frames that cover the canvas or part of it, half transparent or not,
    over what is there or in its place, and left, cleared or given back."""
    size = (40, 30)
    disc = Image.new('RGBA', size, (0, 0, 0, 0))
    disc.paste((255, 255, 0, 160), (5, 5, 25, 20))
    frames = [Image.new('RGBA', size, (0, 0, 128, 255)),
              disc,
              Image.new('RGBA', size, (255, 0, 0, 0)),
              Image.new('RGBA', size, (0, 255, 0, 90)),
              Image.open('src.png').convert('RGBA').crop((0, 0, 40, 30))]
    frames[2].paste((255, 0, 0, 255), (20, 10, 30, 20))
    frames[3].paste((0, 255, 0, 255), (2, 2, 10, 10))
    options = dict(save_all=True, duration=[100, 200, 300, 400, 500], loop=3,
                   disposal=[0, 1, 2, 0, 0], blend=[0, 1, 1, 0, 1])
    if default == 'default':
        options.update(default_image=True)
    if profile:
        options.update(icc_profile=profile_bytes(profile))
    frames[0].save(target, 'PNG', append_images=frames[1:], **options)


def apng_composed(source):
    data = open(source, 'rb').read()
    chunks, at = [], 8
    while at + 12 <= len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        chunks.append((kind, data[at + 8:at + 8 + length]))
        at += 12 + length
    header = [c for c in chunks if c[0] == b'IHDR'][0][1]
    canvas_size = struct.unpack('>II', header[:8])
    before = []  # the chunks every frame's PNG needs, up to the pixels
    for kind, body in chunks[1:]:
        if kind in (b'IDAT', b'fcTL'):
            break
        if kind != b'acTL':
            before.append((kind, body))
    frames, seen_control = [], False
    for kind, body in chunks:
        if kind == b'fcTL':
            frames.append([struct.unpack('>IIIIIHHBB', body), []])
            seen_control = True
        elif kind == b'IDAT' and seen_control and len(frames) == 1:
            frames[0][1].append(body)
        elif kind == b'fdAT':
            frames[-1][1].append(body[4:])
    canvas = Image.new('RGBA', canvas_size, (0, 0, 0, 0))
    for index, (control, pieces) in enumerate(frames):
        _, width, height, x, y, _, _, dispose, blend = control
        png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>II', width, height) + header[8:])
        png += b''.join(chunk(kind, body) for kind, body in before)
        png += b''.join(chunk(b'IDAT', piece) for piece in pieces) + chunk(b'IEND', b'')
        frame = Image.open(io.BytesIO(png)).convert('RGBA')
        box = (x, y, x + width, y + height)
        kept = canvas.copy()
        if blend == 1:
            frame = Image.alpha_composite(canvas.crop(box), frame)
        canvas.paste(frame, box[:2])
        black = Image.new('RGBA', canvas_size, (0, 0, 0, 255))
        Image.alpha_composite(black, canvas).convert('RGB').save('ref-%d.ppm' % index)
        if dispose == 1 or (dispose == 2 and index == 0):
            canvas.paste((0, 0, 0, 0), box)
        elif dispose == 2:
            canvas = kept


def main(command, *args):
    if command == 'sources':
        sources()
    elif command == 'over':
        over(*args)
    elif command == 'turned':
        turned(args[0], int(args[1]), args[2], args[3], *map(int, args[4:]))
    elif command == 'apng':
        first = Image.open('src.png')
        first.save(args[0], 'PNG', save_all=True, append_images=[ImageOps.invert(first)])
    elif command == 'shrink':
        shrink(args[0], int(args[1]), int(args[2]), args[3], *map(int, args[4:]))
    elif command == 'reduce':
        Image.open(args[0]).convert('RGB').reduce((int(args[1]), int(args[2]))).save(args[3], 'PPM')
    elif command == 'localtable':
        local_table(*args)
    elif command == 'manyscans':
        many_scans(*args)
    elif command == 'hostile':
        hostile(*args)
    elif command == 'grid':
        grid(args[0], int(args[1]), int(args[2]), args[3])
    elif command == 'claims':
        claims(int(args[0]), int(args[1]), args[2], args[3])
    elif command == 'flatpng':
        flat_png(int(args[0]), int(args[1]), args[2])
    elif command == 'linear':
        linear(*args)
    elif command == 'dng':
        dng(*args)
    elif command == 'tga':
        Image.open(args[0]).save(args[1], 'TGA', compression='tga_rle' if 'rle' in args else None,
                                 orientation=1 if 'top' in args else -1)
    elif command == 'icon':
        Image.open(args[0]).save(args[1], 'ICO', sizes=[(256, 256), (32, 32)])
    elif command == 'farbfeld':
        farbfeld(*args)
    elif command == 'bottomfirst':
        bottom_first(*args)
    elif command == 'tgavariant':
        tga_variant(*args)
    elif command == 'pnm':
        pnm(*args)
    elif command == 'bmpicon':
        bmp_icon(*args)
    elif command == 'svg':
        svg(*args)
    elif command == 'profile':
        open(args[1], 'wb').write(lcms_profile(*PROFILES[args[0]]))
    elif command == 'tagged':
        tagged(*args)
    elif command == 'insrgb':
        in_srgb(*args)
    elif command == 'bmpv5':
        bmp_v5(*args)
    elif command == 'informula':
        in_formula(*args)
    elif command == 'nclx':  # the HEIF file's colour codes made primaries, transfer
        data = bytearray(open(args[0], 'rb').read())
        at = data.index(b'colrnclx') + 8
        data[at:at + 4] = struct.pack('>HH', int(args[1]), int(args[2]))
        open(args[0], 'wb').write(data)
    elif command == 'vivid':
        vivid()
    elif command == 'pngcolour':
        png_colour(*args)
    elif command == 'apngframes':
        apng_frames(*args)
    elif command == 'manyframes':
        frames = b''.join(b'\x2c\0\0\0\0\1\0\1\0\0' + (b'\x02\x02\x44\x01\x00' if i % 2 else
                                                       b'\x02\x02\x4c\x01\x00')
                          for i in range(int(args[0])))
        open(args[1], 'wb').write(b'GIF89a\1\0\1\0\x80\0\0\0\0\0\xff\xff\xff' + frames + b';')
    elif command == 'colourframes':
        frames = [Image.new('RGB', (64, 64), c) for c in ((255, 0, 0), (0, 255, 0), (0, 0, 255))]
        frames[0].save(args[1], args[0].upper(), save_all=True, append_images=frames[1:],
                       duration=300, loop=1 if args[0] == 'gif' else 2, lossless=True)
    elif command == 'apngcomposed':
        apng_composed(*args)
    elif command == 'cmyk':
        Image.open('src.ppm').convert('CMYK').save(args[0], 'JPEG', quality=95)


if __name__ == '__main__':
    main(*sys.argv[1:])
