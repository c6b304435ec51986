// libFuzzer target for what the viewer accepts back from a decoding child,
// asked for at any side: the input's header fields and messages laid out
// as a child lays them out, its pixels after them, the memory ending where
// the input does (shorter inputs are the whole memory as they are). What
// is accepted must lie inside that memory (AddressSanitizer sees a read
// past it, every frame's pixels included), and its messages must be safe
// for a terminal.

#include "confined_reader.h"
#include "reply.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const size_t fields = offsetof(ReplyHeader, messages);
    if (size < 3) {
        return 0;
    }
    const int32_t largestSide = data[0] | data[1] << 8;
    const size_t messageBytes = data[2];
    data += 3;
    size -= 3;
    std::vector<unsigned char> shared(data, data + size);
    if (size >= fields + messageBytes) {
        shared.assign(kPixelsOffset + size - fields - messageBytes, 0);
        memcpy(shared.data(), data, fields + messageBytes);
        memcpy(shared.data() + kPixelsOffset, data + fields + messageBytes,
               size - fields - messageBytes);
    }
    Picture picture = {};
    PictureSize upright = {};
    std::string messages;
    ReplyFrames frames = {};
    if (!acceptReply(shared.data(), shared.size(), largestSide, &picture, &upright, &messages,
                     &frames)) {
        return 0;
    }
    const size_t bytes = static_cast<size_t>(picture.width) * picture.height * 3 *
                         static_cast<size_t>(std::max(frames.count, 1));
    volatile unsigned sum = 0; // every pixel read, whatever the optimiser sees
    for (size_t i = 0; i < bytes; ++i) {
        sum = sum + picture.data[i];
    }
    // Text safe for a terminal stays as it is when made safe again: no
    // control character, direction mark or broken UTF-8 is left.
    const auto control = [](char c) {
        return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F;
    };
    if (std::any_of(messages.begin(), messages.end(), control) ||
        safeForTerminal(messages.data(), messages.size()) != messages) {
        fprintf(stderr, "the messages are not safe for a terminal\n");
        abort();
    }
    return 0;
}
