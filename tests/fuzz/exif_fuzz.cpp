// libFuzzer target for the EXIF reader alone: any bytes as an EXIF block.
// It must read nothing outside them (libFuzzer's copy of the input ends
// where the input does, so AddressSanitizer sees any read past it) and
// always give an orientation from 1 to 8.

#include "exif.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int orientation = exifOrientation(data, size);
    if (orientation < 1 || orientation > 8) {
        fprintf(stderr, "orientation %d\n", orientation);
        abort();
    }
    return 0;
}
