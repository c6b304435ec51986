// libFuzzer target for what the viewer accepts back from a decoding child:
// any bytes as the shared memory, asked for at any side. What it accepts
// must lie inside that memory (AddressSanitizer sees a read past it), and
// its messages must carry no control characters but line ends.

#include "confined_reader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int32_t largestSide = data[0] | data[1] << 8;
    const std::vector<unsigned char> shared(data + 2, data + size);
    Picture picture = {};
    PictureSize upright = {};
    std::string messages;
    if (!acceptReply(shared.data(), shared.size(), largestSide, &picture, &upright, &messages)) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(picture.width) * picture.height * 3;
    unsigned sum = 0;
    for (size_t i = 0; i < bytes; ++i) {
        sum += picture.data[i];
    }
    for (const char c : messages) {
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
            fprintf(stderr, "a control character in the messages\n");
            abort();
        }
    }
    return static_cast<int>(sum & 0);
}
