#!/usr/bin/python3
"""Pictures for the picture reader's tests, made and read with PIL.

  picture_tools.py sources           src.ppm, src.png, src_alpha.png and busy.png here
  picture_tools.py over IN OUT       IN as PIL shows it (first frame, turned
                                     upright, over black) into the PPM OUT
  picture_tools.py turned FORMAT N IN OUT [SCALE]   IN, each pixel made
                                     SCALE x SCALE, stored turned so that EXIF
                                     (TIFF: tag) orientation N shows it upright
  picture_tools.py apng OUT          src.png, then its negative, as an APNG
  picture_tools.py cmyk OUT          src.ppm as a CMYK JPEG (no YCC transform)
  picture_tools.py localtable IN OUT the GIF IN, its colours its frame's, the screen's others
  picture_tools.py manyscans IN OUT  the progressive JPEG IN, its last scan 600 times over
  picture_tools.py claims W H IN OUT the JPEG IN with its frame header claiming W x H
  picture_tools.py flatpng W H OUT   a W x H PNG of one colour, a row at a time
  picture_tools.py reduce IN X Y OUT IN with each X x Y block averaged, into the PPM OUT
  picture_tools.py shrink IN W H OUT [N]   IN averaged down to W x H, into the PPM OUT:
                                     pixel (X, Y) from the bottom left the mean of columns
                                     [X * width // W, (X + 1) * width // W) and likewise
                                     rows; then shown as EXIF orientation N says
"""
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


def many_scans(source, target):
    jpeg = open(source, 'rb').read()
    last, end = jpeg.rfind(b'\xff\xda'), jpeg.rfind(b'\xff\xd9')
    open(target, 'wb').write(jpeg[:end] + jpeg[last:end] * 600 + jpeg[end:])


def claims(width, height, source, target):
    jpeg = bytearray(open(source, 'rb').read())
    frame = jpeg.index(b'\xff\xc0')
    jpeg[frame + 5:frame + 9] = struct.pack('>HH', height, width)
    open(target, 'wb').write(jpeg)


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
    elif command == 'claims':
        claims(int(args[0]), int(args[1]), args[2], args[3])
    elif command == 'flatpng':
        flat_png(int(args[0]), int(args[1]), args[2])
    elif command == 'cmyk':
        Image.open('src.ppm').convert('CMYK').save(args[0], 'JPEG', quality=95)


if __name__ == '__main__':
    main(*sys.argv[1:])
