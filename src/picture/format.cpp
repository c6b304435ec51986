/*
 * Decoders use these helpers to report problems, size and allocate their RGB buffer, search a
 * file's first bytes, and read a file in memory through a cursor. allocatePicture goes through
 * checkPictureLimit, and both report through noteProblem. A picture therefore keeps its first
 * message, except that a colour message gives way to any later message of another kind.
 */
#include "format.h"

#include "pixel_buffer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void noteProblem(DecodedPicture *out, Problem kind, const char *format, ...) {
    // Colours shown as stored give way to what else went wrong, which says
    // why the picture is not all there.
    if (out->problem[0] != '\0' && (out->kind != Problem::kColour || kind == Problem::kColour)) {
        return;
    }
    out->kind = kind;
    va_list args;
    va_start(args, format);
    // A longer message is cut to 199 characters, so the buffer always ends in a terminator.
    vsnprintf(out->problem, sizeof out->problem, format, args);
    va_end(args);
    // Libraries end some messages with a newline; the report adds its own.
    out->problem[strcspn(out->problem, "\n")] = '\0';
}

bool checkPictureLimit(DecodedPicture *out, int64_t width, int64_t height) {
    if (pictureFitsLimit(width, height)) {
        return true;
    }
    const bool empty = width <= 0 || height <= 0;
    noteProblem(out, Problem::kLimit,
                empty ? "the picture is %lldx%lld: it has no pixels"
                      : "%lldx%lld pixels is more than a picture may have (2 GiB of RGB)",
                static_cast<long long>(width), static_cast<long long>(height));
    return false;
}

bool allocatePicture(DecodedPicture *out, int64_t width, int64_t height, int bytesPerPixel) {
    if (!checkPictureLimit(out, width, height)) {
        return false;
    }
    // For example, 100x50 at 4 bytes a pixel is 20000 bytes.
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height) * bytesPerPixel;
    out->data = allocatePixels(size, true);
    if (out->data == nullptr) {
        noteProblem(out, Problem::kOutOfMemory, "not enough memory for %lldx%lld pixels",
                    static_cast<long long>(width), static_cast<long long>(height));
        return false;
    }
    // The sizes are set only on success, so a failure leaves the earlier ones.
    out->width = static_cast<int32_t>(width);
    out->height = static_cast<int32_t>(height);
    return true;
}

void discardPicture(DecodedPicture *out) {
    free(out->data);
    out->data = nullptr;
    out->width = 0;
    out->height = 0;
}

bool libraryReady(const Library &library, DecodedPicture *out) {
    if (!library.ready()) {
        noteProblem(out, Problem::kLibraryMissing, "%s", library.problem);
    }
    return library.ready();
}

bool startsWith(const unsigned char *head, size_t size, const char *magic, size_t at) {
    const size_t length = strlen(magic);
    // The size check comes before the compare, so "BM" at 0 needs at least 2 bytes.
    return size >= at + length && memcmp(head + at, magic, length) == 0;
}

size_t findText(const unsigned char *head, size_t size, size_t from, const char *text) {
    const size_t length = strlen(text);
    for (size_t at = from; at + length <= size; ++at) {
        if (memcmp(head + at, text, length) == 0) {
            return at;
        }
    }
    // Not found gives size, which is what contains compares against.
    return size;
}

bool contains(const unsigned char *head, size_t size, const char *text) {
    return findText(head, size, 0, text) < size;
}

size_t readAtCursor(FileCursor *cursor, void *to, size_t size) {
    // A cursor at or past the end has nothing left, so it copies 0 bytes and stays put.
    const size_t left = cursor->at < cursor->size ? cursor->size - cursor->at : 0;
    const size_t count = size < left ? size : left;
    memcpy(to, cursor->bytes + cursor->at, count);
    cursor->at += count;
    return count;
}
