#include "pixel_buffer.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#ifndef PICTURE_LARGEST_BYTES
#define PICTURE_LARGEST_BYTES INT32_MAX
#endif

const int64_t kLargestPictureBytes = PICTURE_LARGEST_BYTES;

namespace {

// Filling a large buffer faults it in a 4 KiB page at a time, and each fault
// costs more than the page's pixels do. Where the system has huge pages,
// asking for them saves most of the faults; it is only a hint.
void preferHugePages(unsigned char *data, size_t size) {
#if defined(MADV_HUGEPAGE)
    const size_t kWorthIt = 16 * 1024 * 1024;
    const uintptr_t kPage = 4096; // madvise wants a page-aligned start
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = reinterpret_cast<uintptr_t>(data) + size;
    if (size >= kWorthIt) {
        madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

} // namespace

bool pictureFitsLimit(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const int64_t paddedRow = (width * 3 + 3) / 4 * 4;
    return paddedRow <= kLargestPictureBytes / height; // the product could overflow even 64 bits
}

// A large calloc is fresh memory from the system, already zero: it costs no
// more than malloc.
unsigned char *allocatePixels(size_t size, bool zeroed) {
    void *data = zeroed ? calloc(size, 1) : malloc(size);
    if (data != nullptr) {
        preferHugePages(static_cast<unsigned char *>(data), size);
    }
    return static_cast<unsigned char *>(data);
}
