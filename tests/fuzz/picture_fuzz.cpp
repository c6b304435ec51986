// libFuzzer target: any bytes as the picture to show, read through the
// front, so that every format's decoder gets them. The reader must neither
// crash nor touch memory it does not own, must give a picture exactly when
// it has dimensions, and for the 24-bit BMPs that the byte-by-byte model
// knows, exactly what the model gives. Read again at no side longer than
// 16 (averaged while decoded), it must give a picture only where the whole
// reading does, at the size it shrinks to (a damaged one's few lit pixels
// may average to black, which is then no picture). Read a third time with
// a small room for a moving picture's frames, its frames must fit the room,
// each as large as the picture it gives, with delays browsers would keep.

#include "bmp_model.h"
#include "picture.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

int g_file = -1;                      // an in-memory file that holds the current input
std::string g_path;                   // its name in /proc/self/fd, which the reader opens
const int64_t kLargestArea = 1 << 14; // bytes; larger valid pictures only cost time
const int32_t kSmallSide = 16;        // the second reading's largest side

int32_t field(const uint8_t *data, size_t size, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < size; ++i) {
        value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    }
    return static_cast<int32_t>(value);
}

// A header that asks for a valid but huge picture makes the reader allocate
// and clear up to 2 GiB: correct, slow, and the same code as for small ones.
// Headers whose sizes overflow still go through.
bool isSlowButValid(const uint8_t *data, size_t size) {
    if (size < 26) {
        return false;
    }
    const bool os2 = field(data, size, 14) == 12; // 16-bit dimensions
    const int64_t width = os2 ? field(data, size, 18) & 0xFFFF : field(data, size, 18);
    const int64_t height = os2 ? field(data, size, 20) & 0xFFFF
                               : std::llabs(static_cast<int64_t>(field(data, size, 22)));
    if (width <= 0 || height <= 0) {
        return false;
    }
    const int64_t row = (width * 3 + 3) / 4 * 4;
    return row <= INT32_MAX / height && row * height > kLargestArea;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_file = memfd_create("test.bmp", 0);
    if (g_file < 0) {
        perror("memfd_create");
        abort();
    }
    g_path = "/proc/self/fd/" + std::to_string(g_file);
    if (freopen("/dev/null", "w", stdout) == nullptr) { // the reader's messages
        abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (isSlowButValid(data, size)) {
        return -1; // not worth keeping in the corpus
    }
    if (ftruncate(g_file, 0) != 0 || pwrite(g_file, data, size, 0) != static_cast<ssize_t>(size)) {
        abort();
    }
    const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
    Picture image = {};
    PictureSize upright = {};
    std::string messages;
    readPicture(g_path.c_str(), 0, &image, &upright, &messages);
    if ((image.data != nullptr) != (image.width > 0 && image.height > 0)) {
        fprintf(stderr, "a picture without dimensions, or dimensions without a picture\n");
        abort();
    }
    Picture small = {};
    PictureSize smallUpright = {};
    readPicture(g_path.c_str(), kSmallSide, &small, &smallUpright, &messages);
    // SVG (the one format whose decoder looks for files, its fonts) is drawn
    // with its longest side the largest, keeping its aspect.
    const FormatFacts *format = recognisePicture(data, std::min<size_t>(size, kPictureHeadSize));
    const bool vector = format != nullptr && format->looksForFiles;
    const bool sized = vector ? std::max(small.width, small.height) == kSmallSide
                              : small.width == std::min(image.width, kSmallSide) &&
                                    small.height == std::min(image.height, kSmallSide);
    if (small.data != nullptr &&
        (image.data == nullptr || !sized || smallUpright.width != upright.width ||
         smallUpright.height != upright.height)) {
        fprintf(stderr, "shrunk to %dx%d where the whole picture is %dx%d\n", small.width,
                small.height, image.width, image.height);
        abort();
    }
    free(small.data);
    static std::vector<unsigned char> room(1 << 20);
    static std::vector<uint32_t> delays(kMostFrames);
    PictureFrames frames = {room.data(), room.size(), delays.data(), 1, 0, 0, 0, false};
    setFrameRoom(&frames);
    Picture first = {};
    readPicture(g_path.c_str(), kSmallSide, &first, &smallUpright, &messages);
    setFrameRoom(nullptr);
    const size_t frameBytes = static_cast<size_t>(first.width) * first.height * 3;
    if (frames.count != 0 && (frames.count < 2 || first.data == nullptr ||
                              frameBytes * static_cast<size_t>(frames.count) > room.size() ||
                              memcmp(first.data, room.data(), frameBytes) != 0 ||
                              std::any_of(delays.begin(), delays.begin() + frames.count,
                                          [](uint32_t delay) { return delay < 20; }))) {
        fprintf(stderr, "%d frames of %dx%d that do not hold together\n", frames.count, first.width,
                first.height);
        abort();
    }
    free(first.data);
    const ModelRead model = modelRead(std::vector<unsigned char>(data, data + size), g_path);
    if (bmp && model.known &&
        (image.width != model.width || image.height != model.height ||
         (image.data != nullptr) != model.hasPixels ||
         (model.hasPixels && memcmp(image.data, model.rgb.data(), model.rgb.size()) != 0))) {
        fprintf(stderr, "the reader and the model disagree\n");
        abort();
    }
    free(image.data);
    return 0;
}
