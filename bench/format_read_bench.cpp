// How long reading a 12-megapixel picture (4000 x 3000) of each format read
// through a library of its own takes the viewer's reader at the size the
// square shows (no side over 404), against the library's own plain decode
// of the whole picture into a fresh buffer (the floor), with the same
// threads. OpenEXR has two: its C++ library, and the core library the
// viewer uses; both are timed. The photo-like picture is written by each format's own tools or
// library: cjxl, opj_compress, qoiconv, OpenEXR (ZIP and PIZ), a 16-bit DNG mosaic,
// and an SVG of as many shapes as a detailed drawing. The run ends with a
// table of medians and their ratio to the floor.

#include "bench_support.h"
#include "photo_pictures.h"
#include "picture.h"

#include <OpenEXR/ImfArray.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfRgbaFile.h>
#include <OpenEXR/openexr.h>
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>
#include <libraw/libraw.h>
#include <librsvg/rsvg.h>
#include <openjpeg.h>
#include <qoi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct BenchPicture {
    const char *label;
    std::string path;
};

// The whole file in one buffer of its size, read at once, as readPicture reads it.
Bytes readAll(const std::string &path) {
    Bytes bytes;
    FILE *file = fopen(path.c_str(), "rb");
    struct stat status = {};
    if (file != nullptr && fstat(fileno(file), &status) == 0) {
        // The buffer is sized from fstat and then shrunk to what fread actually returned, so a
        // short read gives a shorter buffer. A file that cannot be opened gives an empty one.
        bytes.resize(static_cast<size_t>(status.st_size));
        bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
    }
    if (file != nullptr) {
        fclose(file);
    }
    return bytes;
}

// Returns true only when every byte went out and fclose succeeded. fclose is checked because
// buffered data is flushed there and can still fail.
bool writeAll(const std::string &path, const void *data, size_t size) {
    FILE *file = fopen(path.c_str(), "wb");
    const bool written = file != nullptr && fwrite(data, 1, size, file) == size;
    return (file != nullptr && fclose(file) == 0) && written;
}

// Converts an 8-bit sRGB value to linear light. For example, 128 gives c ≈ 0.502, above 0.04045,
// so the result is ((0.502 + 0.055) / 1.055)^2.4 ≈ 0.216. The value 10 gives c ≈ 0.039, so the
// result is 0.039 / 12.92 ≈ 0.003.
double toLinear(unsigned char v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// --- The files ---------------------------------------------------------------

bool writeExr(const Bytes &rgb, const std::string &path, Imf::Compression compression) {
    // Array2D is indexed [row][column], so the height comes first. Each sRGB byte becomes a linear
    // half, and WRITE_RGB stores only the three colour channels.
    Imf::Array2D<Imf::Rgba> pixels(kHeight, kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const unsigned char *p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            pixels[y][x] = Imf::Rgba(toLinear(p[0]), toLinear(p[1]), toLinear(p[2]), 1);
        }
    }
    Imf::Header header(kWidth, kHeight);
    header.compression() = compression;
    Imf::RgbaOutputFile file(path.c_str(), header, Imf::WRITE_RGB);
    // The x stride of 1 and y stride of kWidth are counted in Rgba elements, so row y starts
    // kWidth * y pixels after the start.
    file.setFrameBuffer(&pixels[0][0], 1, kWidth);
    file.writePixels(kHeight);
    return true;
}

// Writes the low byte first, matching the 'II' byte order of the DNG header. For example, 0x1234
// becomes 0x34, 0x12.
void put16(Bytes *to, unsigned v) {
    to->push_back(static_cast<unsigned char>(v));
    to->push_back(static_cast<unsigned char>(v >> 8));
}

// Writes the low 16 bits, then the high 16 bits, each little-endian.
void put32(Bytes *to, uint32_t v) {
    put16(to, v & 0xFFFF);
    put16(to, v >> 16);
}

// An RGGB mosaic of 12-bit samples in 16 bits, as a camera's DNG holds it.
bool writeDng(const Bytes &rgb, const std::string &path) {
    // An Entry is one 12-byte directory entry: tag, type, count, and a value that is either stored
    // inline (4 bytes or fewer) or an offset to data further on.
    struct Entry {
        unsigned tag, type;
        uint32_t count, value;
    };
    // dataAt is the 8-byte header, plus the 2-byte entry count, plus 16 entries of 12 bytes, plus
    // the 4-byte next offset, which is 206. That makes matrixAt 206, neutralAt 278 and stripAt
    // 302. Adding an entry means changing the 16 here and the count written below.
    const uint32_t dataAt = 8 + 2 + 16 * 12 + 4;
    const uint32_t matrixAt = dataAt;         // 9 signed rationals
    const uint32_t neutralAt = matrixAt + 72; // 3 rationals
    const uint32_t stripAt = neutralAt + 24;
    const uint32_t stripBytes = uint32_t{kWidth} * kHeight * 2;
    // Entries are in ascending tag order. Small values sit inline: 2 | 2 << 16 packs the 16-bit
    // values 2 and 2. 0x02010100, written little-endian, is the bytes 0 1 1 2, the same channel
    // indices the mosaic loop below picks for each 2 x 2 block.
    const Entry entries[] = {{254, 4, 1, 0},
                             {256, 4, 1, kWidth},
                             {257, 4, 1, kHeight},
                             {258, 3, 1, 16},
                             {259, 3, 1, 1},
                             {262, 3, 1, 32803},
                             {273, 4, 1, stripAt},
                             {277, 3, 1, 1},
                             {278, 4, 1, kHeight},
                             {279, 4, 1, stripBytes},
                             {33421, 3, 2, 2 | 2 << 16},
                             {33422, 1, 4, 0x02010100},
                             {50706, 1, 4, 0x00000401},
                             {50717, 4, 1, 4095},
                             {50721, 10, 9, matrixAt},
                             {50728, 5, 3, neutralAt}};
    // The header is 'II', 42, and then an offset of 8 to the directory, which follows it directly.
    Bytes file = {'I', 'I', 42, 0};
    put32(&file, 8);
    put16(&file, 16);
    for (const Entry &e : entries) {
        put16(&file, e.tag);
        put16(&file, e.type);
        put32(&file, e.count);
        put32(&file, e.value);
    }
    // A next-directory offset of 0 ends the chain.
    put32(&file, 0);
    // Nine signed rationals of 10000/10000 or 0/10000: i = 0, 4 and 8 are 1 and the rest are 0, a
    // 3 x 3 identity. At 8 bytes each they fill the 72 bytes before neutralAt.
    for (int i = 0; i < 9; ++i) {
        put32(&file, i % 4 == 0 ? 10000 : 0);
        put32(&file, 10000);
    }
    // Three rationals of 1, 24 bytes, so the pixel strip begins exactly at stripAt.
    for (int i = 0; i < 3; ++i) {
        put32(&file, 10000);
        put32(&file, 10000);
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Each pixel keeps one channel: even row and even column gives 0, odd row and odd
            // column gives 2, and the rest give 1. The value is linearised and scaled to 0..4095
            // with rounding, so 255 gives 4095.
            const int channel = (y % 2) + (x % 2); // R G / G B
            put16(&file,
                  static_cast<unsigned>(
                      toLinear(rgb[(static_cast<size_t>(y) * kWidth + x) * 3 + channel]) * 4095 +
                      0.5));
        }
    }
    return writeAll(path, file.data(), file.size());
}

// Overlapping translucent circles with gradients, and lines of text.
bool writeSvg(const std::string &path) {
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4000' height='3000'>"
                      "<defs><radialGradient id='g'><stop offset='0' stop-color='#fc4'/>"
                      "<stop offset='1' stop-color='#36c' stop-opacity='0.5'/></radialGradient>"
                      "</defs><rect width='4000' height='3000' fill='#eee'/>";
    // A fixed seed makes every run write the same drawing. The uint32_t wraps modulo 2^32. x takes
    // bits 8 to 19, giving 0..4095; y takes 0..2999; and r takes 20..147.
    uint32_t seed = 7;
    for (int i = 0; i < 2000; ++i) {
        seed = seed * 1103515245 + 12345;
        const int x = seed >> 8 & 4095;
        const int y = (seed >> 4) % 3000;
        const int r = 20 + (seed >> 20 & 127);
        svg += "<circle cx='" + std::to_string(x) + "' cy='" + std::to_string(y) + "' r='" +
               std::to_string(r) + "' fill='url(#g)'/>";
    }
    // 40 lines of text at y = 100, 170, …, 2830.
    for (int line = 0; line < 40; ++line) {
        svg += "<text x='100' y='" + std::to_string(100 + line * 70) +
               "' font-size='48'>The quick brown fox jumps over the lazy dog</text>";
    }
    svg += "</svg>";
    return writeAll(path, svg.data(), svg.size());
}

// --- The floors: each library's plain decode of the whole picture -------------

unsigned char *jxlFloor(const Bytes &file) {
    // The decoder runs with the library's default number of worker threads. The whole file is
    // given and the input closed, so NEED_MORE_INPUT means the data ran out and ends the loop, as
    // FULL_IMAGE does. The basic-info event just loops again.
    JxlDecoder *decoder = JxlDecoderCreate(nullptr);
    void *runner =
        JxlThreadParallelRunnerCreate(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    JxlDecoderSetParallelRunner(decoder, JxlThreadParallelRunner, runner);
    JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetInput(decoder, file.data(), file.size());
    JxlDecoderCloseInput(decoder);
    // 3 channels of 8 bits, native byte order, with alignment 0, so rows are unpadded.
    const JxlPixelFormat format = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    unsigned char *rgb = nullptr;
    for (JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
         status != JXL_DEC_SUCCESS && status != JXL_DEC_ERROR;
         status = JxlDecoderProcessInput(decoder)) {
        if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t size = 0;
            JxlDecoderImageOutBufferSize(decoder, &format, &size);
            // The buffer is allocated at the size the decoder asks for. The caller frees it.
            rgb = static_cast<unsigned char *>(allocateLikeTheReader(size));
            JxlDecoderSetImageOutBuffer(decoder, &format, rgb, size);
        } else if (status == JXL_DEC_FULL_IMAGE || status == JXL_DEC_NEED_MORE_INPUT) {
            break;
        }
    }
    JxlThreadParallelRunnerDestroy(runner);
    JxlDecoderDestroy(decoder);
    return rgb;
}

// A read cursor over the in-memory file for OpenJPEG's stream callbacks. at counts bytes already
// consumed.
struct Source {
    const Bytes *file;
    size_t at;
};

// Copies at most what is left. For a 100-byte file at 90, a request for 64 copies 10. Once nothing
// is left it returns -1, which OpenJPEG reads as the end of the stream.
OPJ_SIZE_T readSource(void *buffer, OPJ_SIZE_T size, void *data) {
    auto *source = static_cast<Source *>(data);
    const size_t count = std::min(size, source->file->size() - source->at);
    memcpy(buffer, source->file->data() + source->at, count);
    source->at += count;
    return count > 0 ? count : static_cast<OPJ_SIZE_T>(-1);
}

// Moves the cursor by count and reports the whole count as skipped. Later reads clamp to the end.
OPJ_OFF_T skipSource(OPJ_OFF_T count, void *data) {
    auto *source = static_cast<Source *>(data);
    source->at += static_cast<size_t>(count);
    return count;
}

OPJ_BOOL seekSource(OPJ_OFF_T at, void *data) {
    static_cast<Source *>(data)->at = static_cast<size_t>(at);
    return OPJ_TRUE;
}

// The decoded planes are the library's own buffers; the floor keeps them.
unsigned char *jpeg2000Floor(const Bytes &file) {
    Source source = {&file, 0};
    // OPJ_TRUE makes this an input stream. No free function is given for the user data because
    // source lives on this stack frame. The total length lets the library know where the data
    // ends.
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, file.size());
    opj_stream_set_read_function(stream, readSource);
    opj_stream_set_skip_function(stream, skipSource);
    opj_stream_set_seek_function(stream, seekSource);
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_JP2);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_codec_set_threads(codec, opj_get_num_cpus());
    opj_image_t *image = nullptr;
    // The header must be read before decoding. The short-circuit skips the later steps once one
    // fails.
    const bool decoded = opj_read_header(stream, codec, &image) &&
                         opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    if (image != nullptr) {
        opj_image_destroy(image);
    }
    // A one-byte allocation stands for success, so timeFloor's null check and free treat every
    // floor alike.
    return decoded ? static_cast<unsigned char *>(malloc(1)) : nullptr;
}

unsigned char *rawFloor(const Bytes &file) {
    // Camera white balance is set before opening. The image is made only after unpack and
    // dcraw_process both succeed. error is overwritten by make_mem_image but not read afterwards.
    libraw_data_t *raw = libraw_init(0);
    raw->params.use_camera_wb = 1;
    int error = libraw_open_buffer(raw, const_cast<unsigned char *>(file.data()), file.size());
    libraw_processed_image_t *image = nullptr;
    if (error == LIBRAW_SUCCESS && libraw_unpack(raw) == LIBRAW_SUCCESS &&
        libraw_dcraw_process(raw) == LIBRAW_SUCCESS) {
        image = libraw_dcraw_make_mem_image(raw, &error);
    }
    unsigned char *kept = image != nullptr ? static_cast<unsigned char *>(malloc(1)) : nullptr;
    libraw_dcraw_clear_mem(image);
    libraw_close(raw);
    return kept;
}

unsigned char *svgFloor(const Bytes &file) {
    // The SVG is rendered into a kWidth x kHeight ARGB32 surface, with the viewport covering all
    // of it. The cairo objects are released even when the handle could not be made.
    RsvgHandle *handle = rsvg_handle_new_from_data(file.data(), file.size(), nullptr);
    cairo_surface_t *surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t *context = cairo_create(surface);
    const RsvgRectangle viewport = {0, 0, kWidth, kHeight};
    const bool drawn =
        handle != nullptr && rsvg_handle_render_document(handle, context, &viewport, nullptr);
    cairo_destroy(context);
    cairo_surface_destroy(surface);
    if (handle != nullptr) {
        g_object_unref(handle);
    }
    return drawn ? static_cast<unsigned char *>(malloc(1)) : nullptr;
}

// RgbaInputFile reads from the path, so this floor opens the file again; the bytes timeFloor read
// are unused. Each Rgba is four halves, 8 bytes, laid out with the same strides as writeExr.
// readPixels takes an inclusive range of rows.
unsigned char *exrFloor(const Bytes &file, const std::string &path) {
    (void)file;
    Imf::RgbaInputFile input(path.c_str());
    auto *pixels = static_cast<Imf::Rgba *>(
        allocateLikeTheReader(sizeof(Imf::Rgba) * static_cast<size_t>(kWidth) * kHeight));
    input.setFrameBuffer(pixels, 1, kWidth);
    input.readPixels(0, kHeight - 1);
    return reinterpret_cast<unsigned char *>(pixels);
}

// OpenEXR's core library, which the viewer uses: every scanline chunk into
// one buffer of half RGBA, the channels in their places.
unsigned char *exrCoreFloor(const std::string &path) {
    exr_context_t context = nullptr;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    if (exr_start_read(&context, path.c_str(), &init) != EXR_ERR_SUCCESS) {
        return nullptr;
    }
    // Four halves per pixel: 4000 x 3000 x 8 is 96,000,000 bytes.
    auto *pixels = static_cast<uint16_t *>(
        allocateLikeTheReader(sizeof(uint16_t) * 4 * static_cast<size_t>(kWidth) * kHeight));
    int32_t lines = 0;
    // The number of rows per chunk depends on the compression, and y steps by it. If it is not
    // positive, ok starts false, the loop never runs and the function returns null.
    exr_get_scanlines_per_chunk(context, 0, &lines);
    exr_decode_pipeline_t decoder = {};
    bool started = false;
    bool ok = lines > 0;
    for (int y = 0; ok && y < kHeight; y += lines) {
        exr_chunk_info_t chunk = {};
        // The first chunk initialises the pipeline, and later chunks update it in place.
        ok = exr_read_scanline_chunk_info(context, 0, y, &chunk) == EXR_ERR_SUCCESS &&
             (started ? exr_decoding_update(context, 0, &chunk, &decoder)
                      : exr_decoding_initialize(context, 0, &chunk, &decoder)) == EXR_ERR_SUCCESS;
        started = true;
        for (int c = 0; ok && c < decoder.channel_count; ++c) {
            exr_coding_channel_info_t &channel = decoder.channels[c];
            // A channel's slot comes from the first letter of its name. Anything other than R, G
            // or B goes to slot 3.
            const int at = channel.channel_name[0] == 'R'   ? 0
                           : channel.channel_name[0] == 'G' ? 1
                           : channel.channel_name[0] == 'B' ? 2
                                                            : 3;
            // The pointer is the chunk's first row at this channel's slot. A pixel stride of 8
            // bytes skips the other three halves. For a chunk at y = 16 and channel G, it is
            // element 16 * 4000 * 4 + 1.
            channel.decode_to_ptr =
                reinterpret_cast<uint8_t *>(pixels + (static_cast<size_t>(y) * kWidth) * 4 + at);
            channel.user_pixel_stride = 8;
            channel.user_line_stride = kWidth * 8;
            channel.user_data_type = EXR_PIXEL_HALF;
            channel.user_bytes_per_element = 2;
        }
        // Routines are chosen only after every channel's pointer is set for this chunk.
        ok = ok && exr_decoding_choose_default_routines(context, 0, &decoder) == EXR_ERR_SUCCESS &&
             exr_decoding_run(context, 0, &decoder) == EXR_ERR_SUCCESS;
    }
    // Destroying the pipeline is only valid once it was initialised.
    if (started) {
        exr_decoding_destroy(context, &decoder);
    }
    // Closes the context whether or not decoding succeeded.
    exr_finish(&context);
    if (!ok) {
        free(pixels);
        return nullptr;
    }
    return reinterpret_cast<unsigned char *>(pixels);
}

unsigned char *qoiFloor(const Bytes &file) {
    // Asking for 3 channels returns a malloc'd RGB buffer, or null, which timeFloor counts as no
    // picture.
    qoi_desc description = {};
    return static_cast<unsigned char *>(
        qoi_decode(file.data(), static_cast<int>(file.size()), &description, 3));
}

// Selects which floor function timeFloor calls.
enum Kind { kJxl, kJpeg2000, kRaw, kSvg, kExr, kExrCore, kQoi };

// label names the picture and floorName the library. Both together make the benchmark names that
// the table looks up.
struct Format {
    const char *label;
    const char *floorName;
    Kind kind;
    std::string path;
};

// The floor reads the file into memory first, as readPicture does.
void timeFloor(benchmark::State &state, const Format *format) {
    // Every iteration rereads the file, so the read is timed with the decode. free(done) is fine
    // on null.
    for (auto _ : state) {
        const Bytes file = readAll(format->path);
        unsigned char *done = nullptr;
        switch (format->kind) {
        case kJxl:
            done = jxlFloor(file);
            break;
        case kJpeg2000:
            done = jpeg2000Floor(file);
            break;
        case kRaw:
            done = rawFloor(file);
            break;
        case kSvg:
            done = svgFloor(file);
            break;
        case kExr:
            done = exrFloor(file, format->path);
            break;
        case kExrCore:
            done = exrCoreFloor(format->path);
            break;
        case kQoi:
            done = qoiFloor(file);
            break;
        }
        if (done == nullptr) {
            state.SkipWithError("no picture");
        }
        free(done);
    }
}

// 404 is the size the square shows. Any message counts as a failure even if a picture came back.
void timeOurs(benchmark::State &state, const Format *format) {
    for (auto _ : state) {
        ::Picture image = {};
        PictureSize upright = {};
        std::string messages;
        readPicture(format->path.c_str(), 404, &image, &upright, &messages);
        if (image.data == nullptr || !messages.empty()) {
            state.SkipWithError(messages.empty() ? "no picture" : messages.c_str());
        }
        free(image.data);
    }
}

} // namespace

int main(int argc, char *argv[]) {
    // Returns the working folder, or an empty string when setup failed.
    const std::string folder = startBenchmarks(&argc, argv, "format_read_bench");
    if (folder.empty()) {
        return 1;
    }
    // The order matters: index 2 is the DNG, 3 the SVG, and 4 and 5 the ZIP and PIZ EXR files
    // written below. The Core rows reuse the same two paths.
    std::vector<Format> formats = {{"JPEG XL q90", "libjxl", kJxl, folder + "/photo.jxl"},
                                   {"JPEG 2000", "OpenJPEG", kJpeg2000, folder + "/photo.jp2"},
                                   {"DNG", "LibRaw", kRaw, folder + "/photo.dng"},
                                   {"SVG", "librsvg", kSvg, folder + "/drawing.svg"},
                                   {"OpenEXR ZIP", "OpenEXR", kExr, folder + "/photo.exr"},
                                   {"OpenEXR PIZ", "OpenEXR", kExr, folder + "/piz.exr"},
                                   {"OpenEXR ZIP", "OpenEXRCore", kExrCore, folder + "/photo.exr"},
                                   {"OpenEXR PIZ", "OpenEXRCore", kExrCore, folder + "/piz.exr"},
                                   {"QOI", "qoi.h", kQoi, folder + "/photo.qoi"}};
    // Both of OpenEXR's usual compressions; ZIP is most tools' default.
    const Bytes photo = photoLike();
    // The PNG and PPM exist only as input to the command-line tools and are deleted after the run.
    const Bytes png = encodePng(photo);
    const std::string ppm =
        "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    Bytes ppmFile(ppm.begin(), ppm.end());
    ppmFile.insert(ppmFile.end(), photo.begin(), photo.end());
    // The tools run through the shell in the folder with their output discarded. Any non-zero exit
    // leaves ready false.
    const std::string tools = "cd '" + folder +
                              "' && cjxl -q 90 photo.png photo.jxl && opj_compress -i photo.ppm -o "
                              "photo.jp2 && qoiconv photo.png photo.qoi";
    // The short-circuit stops at the first file that could not be made.
    bool ready = writeAll(folder + "/photo.png", png.data(), png.size()) &&
                 writeAll(folder + "/photo.ppm", ppmFile.data(), ppmFile.size()) &&
                 system((tools + " >/dev/null 2>&1").c_str()) == 0 &&
                 writeExr(photo, formats[4].path, Imf::ZIP_COMPRESSION) &&
                 writeExr(photo, formats[5].path, Imf::PIZ_COMPRESSION) &&
                 writeDng(photo, formats[2].path) && writeSvg(formats[3].path);
    if (!ready) {
        fprintf(stderr,
                "the pictures could not be made (cjxl, opj_compress and qoiconv are needed)\n");
    }
    for (const Format &format : formats) {
        // The Core rows share labels and files with the kExr rows, so readPicture is registered
        // once per EXR file. The table then finds that time under the same label.
        if (ready && format.kind != kExrCore) { // once for the two EXR floors
            // Each registration takes the address of an element of formats, so the vector must not
            // be resized after this.
            registerTimed(std::string("readPicture at 404/") + format.label, timeOurs, &format);
        }
        if (ready) {
            registerTimed(std::string(format.floorName) + " whole/" + format.label, timeFloor,
                          &format);
        }
    }
    // The reporter collects a median in milliseconds for each benchmark name.
    TableReporter reporter;
    if (ready) {
        benchmark::RunSpecifiedBenchmarks(&reporter);
        printf("\n| picture | readPicture at 404, ms | library's whole decode, ms | ratio |\n"
               "|---|---:|---:|---:|\n");
        for (const Format &format : formats) {
            const double ours =
                reporter.medianMs[std::string("readPicture at 404/") + format.label];
            const double floor =
                reporter.medianMs[std::string(format.floorName) + " whole/" + format.label];
            // The ratio is ours divided by the floor, so 30 ms against 60 ms prints 0.50. A floor
            // of 0 prints 0.00.
            printf("| %s | %.1f | %.1f (%s) | %.2f |\n", format.label, ours, floor,
                   format.floorName, floor > 0 ? ours / floor : 0.0);
        }
    }
    for (const char *name : {"photo.png", "photo.ppm"}) {
        unlink((folder + "/" + name).c_str());
    }
    struct Named {
        std::string path;
    };
    // Lists the pictures this run made, each once. The Core rows are skipped because their paths
    // repeat the kExr rows'.
    std::vector<Named> made;
    for (const Format &format : formats) {
        if (format.kind != kExrCore) {
            made.push_back({format.path});
        }
    }
    return endBenchmarks(made, folder, ready);
}
