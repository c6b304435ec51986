/*
 * Reads the orientation from an EXIF block. It skips an optional "Exif\0\0" prefix, takes the byte
 * order from the TIFF mark, checks the magic 42, then walks the first directory's 12-byte entries.
 * Every read goes through number, which refuses any range outside the block. Any check that fails
 * gives 1.
 */
#include "exif.h"

#include <cstdint>
#include <cstring>

namespace {

const uint16_t kOrientationTag = 0x0112;
const uint16_t kShortType = 3;
const size_t kEntrySize = 12;

struct Block {
    const unsigned char *bytes;
    size_t size;
    bool bigEndian;
};

// An unsigned number of `length` bytes at `offset`; false when it is not all inside the block.
bool number(const Block &block, size_t offset, size_t length, uint32_t *value) {
    // Comparing length with size - offset, after offset is known to be inside, keeps offset +
    // length from wrapping around.
    if (offset > block.size || length > block.size - offset) {
        return false;
    }
    *value = 0;
    for (size_t i = 0; i < length; ++i) {
        // The bytes are read most significant first. For little-endian 12 01 and length 2, it
        // reads 01 and then 12, giving 0x0112.
        const size_t at = block.bigEndian ? offset + i : offset + length - 1 - i;
        *value = *value << 8 | block.bytes[at];
    }
    return true;
}

} // namespace

int exifOrientation(const unsigned char *exif, size_t size) {
    if (size >= 6 && memcmp(exif, "Exif\0\0", 6) == 0) {
        exif += 6;
        size -= 6;
    }
    if (size < 8 || (memcmp(exif, "II", 2) != 0 && memcmp(exif, "MM", 2) != 0)) {
        return 1;
    }
    const Block block = {exif, size, exif[0] == 'M'};
    uint32_t magic = 0;
    uint32_t directory = 0;
    uint32_t entries = 0;
    if (!number(block, 2, 2, &magic) || magic != 42 || !number(block, 4, 4, &directory) ||
        !number(block, directory, 2, &entries)) {
        return 1;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        // Entries follow the directory's 2-byte count. With the directory at 8, entry 3 starts at
        // 8 + 2 + 36 = 46.
        const size_t entry = directory + 2 + size_t{i} * kEntrySize;
        uint32_t tag = 0;
        uint32_t type = 0;
        uint32_t value = 0;
        if (!number(block, entry, 2, &tag) || !number(block, entry + 2, 2, &type) ||
            !number(block, entry + 8, 2, &value)) {
            return 1;
        }
        if (tag == kOrientationTag) {
            // The first orientation entry decides. A wrong type or a value outside 1..8 gives 1
            // without looking further.
            return type == kShortType && value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
        }
    }
    return 1;
}
