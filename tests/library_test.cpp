// A format's library bound by the functions' own names: what it says when
// the library, or one of its functions, is missing, or comes too late.

#include "library.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <zlib.h>

// Declared here, defined nowhere: zlib has no such function.
extern "C" const char *zlibNoSuchFunction();

namespace {

#define ZLIB_FUNCTIONS(F) F(zlibVersion) F(crc32)
LIBRARY(Zlib, zlib, "libz.so.1", ZLIB_FUNCTIONS)

#define ZLIB_AND_MORE_FUNCTIONS(F) F(zlibVersion) F(zlibNoSuchFunction)
LIBRARY(ZlibAndMore, zlibAndMore, "libz.so.1", ZLIB_AND_MORE_FUNCTIONS)

#define MISSING_FUNCTIONS(F) F(zlibVersion)
LIBRARY(Missing, missing, "libno-such-library.so.9", MISSING_FUNCTIONS)

LIBRARY(TooLate, tooLate, "libz.so.1", ZLIB_FUNCTIONS)

struct LibraryCase {
    const char *name;
    const Library &(*bind)(); // binds its library, the first time
    const char *problem;      // empty: the library is ready
};

const Library &bindZlib() {
    EXPECT_STREQ(zlib().zlibVersion(), ZLIB_VERSION) << "the function bound is another";
    EXPECT_EQ(zlib().crc32(0, reinterpret_cast<const Bytef *>("a"), 1), 0xe8b7be43u);
    return zlib().library;
}

const Library &bindTooLate() {
    stopOpeningLibraries(); // as the confined child does before it decodes
    return tooLate().library;
}

class BoundLibrary : public ::testing::TestWithParam<LibraryCase> {};

TEST_P(BoundLibrary, IsReadyOrSaysWhatIsMissing) {
    const Library &library = GetParam().bind();
    const std::string problem = GetParam().problem;
    EXPECT_EQ(library.ready(), problem.empty());
    EXPECT_NE(std::string(library.problem).find(problem), std::string::npos) << library.problem;
    EXPECT_EQ(problem.empty(), library.problem[0] == '\0') << library.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, BoundLibrary,
    ::testing::Values(LibraryCase{"EveryFunctionFound", bindZlib, ""},
                      LibraryCase{"AFunctionMissing",
                                  []() -> const Library & { return zlibAndMore().library; },
                                  "zlibNoSuchFunction is missing from the library"},
                      LibraryCase{"TheLibraryMissing",
                                  []() -> const Library & { return missing().library; },
                                  "libno-such-library.so.9"},
                      // Last: no library opens in this process after it.
                      LibraryCase{"OpenedTooLate", bindTooLate,
                                  "libz.so.1 was not opened before decoding began"}),
    [](const ::testing::TestParamInfo<LibraryCase> &info) { return info.param.name; });

} // namespace
