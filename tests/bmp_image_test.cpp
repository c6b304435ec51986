#include "bmp_image.h"
#include "bmp_model.h"
#include "bmp_writer.h"
#include "image_magick.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Rgb = std::array<unsigned char, 3>;
using Messages = std::vector<std::string>;

// Test cases are tables of structs with a `name`: show and name them by it.
template <typename Case> auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os) {
    return os << c.name;
}

const auto caseName = [](const auto &info) { return std::string(info.param.name); };

// A picture whose every pixel differs in all three channels from its neighbours.
Rgb patternPixel(int x, int y) {
    return Rgb{static_cast<unsigned char>(10 + x * 20 + y),
               static_cast<unsigned char>(100 + y * 30 + x),
               static_cast<unsigned char>(200 + x + y * 7)};
}

// What the reader should deliver: bottom row first, RGB, no padding.
Bytes expectedPixels(int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const Rgb rgb = patternPixel(x, y);
            out.insert(out.end(), rgb.begin(), rgb.end());
        }
    }
    return out;
}

Bytes patternFile(const BmpHeader &header) {
    const bool topDown = header.height < 0;
    const int rows = topDown ? -header.height : header.height;
    return encodeBmp(header, encodePixels(header.width, rows, topDown, patternPixel));
}

Bytes truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

class BmpReaderTest : public ::testing::Test {
  protected:
    void TearDown() override {
        free(image.data);
        unlink(path.c_str());
    }

    void read(const Bytes &file) {
        ASSERT_TRUE(writeFile(path.c_str(), file));
        readPath(path);
    }

    void readPath(const std::string &name) {
        image = BMPImage{-7, -7, nullptr}; // the reader must not rely on a cleared record
        ::testing::internal::CaptureStdout();
        getBitmapImageData(name.c_str(), &image);
        output = ::testing::internal::GetCapturedStdout();
    }

    // The reader's messages for this file, in order; "%s" stands for the path.
    std::string messages(const Messages &texts) const {
        std::string out;
        for (std::string text : texts) {
            text.replace(text.find("%s"), 2, path);
            out += "ERROR: getBitmapImageData - " + text + "\n";
        }
        return out;
    }

    // Reads `file` and expects what the byte-by-byte model says of it.
    void expectLikeModel(const Bytes &file) {
        read(file);
        const ModelRead model = modelRead(file, path);
        std::string expected;
        for (const std::string &message : model.messages) {
            expected += "ERROR: getBitmapImageData - " + message + "\n";
        }
        EXPECT_EQ(output, expected);
        ASSERT_EQ(image.width, model.width);
        ASSERT_EQ(image.height, model.height);
        ASSERT_EQ(image.data != nullptr, model.hasPixels);
        if (model.hasPixels) {
            EXPECT_EQ(pixels(), model.rgb);
        }
        free(image.data);
        image.data = nullptr;
    }

    Bytes pixels() const {
        return Bytes(image.data, image.data + static_cast<size_t>(image.width) * image.height * 3);
    }

    std::string path = ::testing::TempDir() + "bmp_reader_" + std::to_string(getpid()) + ".bmp";
    BMPImage image = {};
    std::string output;
};

// Files that hold a whole picture: it comes out upright, in RGB, unpadded,
// whatever the diagnostics say about the header.
struct GoodCase {
    const char *name;
    BmpHeader header;
    size_t bytesMissing; // cut from the end of the file
    Messages messages;
};

class GoodFiles : public BmpReaderTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(GoodFiles, YieldTheWholePictureBottomRowFirst) {
    const GoodCase &c = GetParam();
    const Bytes file = patternFile(c.header);
    read(truncated(file, file.size() - c.bytesMissing));

    EXPECT_EQ(output, messages(c.messages));
    const int rows = c.header.height < 0 ? -c.header.height : c.header.height;
    ASSERT_EQ(image.width, c.header.width);
    ASSERT_EQ(image.height, rows);
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(pixels(), expectedPixels(c.header.width, rows));
}

INSTANTIATE_TEST_SUITE_P(
    Reader, GoodFiles,
    ::testing::Values(
        GoodCase{"RowsWithoutPadding", {4, 2}, 0, {}}, GoodCase{"PaddedRows", {5, 3}, 0, {}},
        GoodCase{"OnePixel", {1, 1}, 0, {}}, GoodCase{"TopDown", {4, -3}, 0, {}},
        GoodCase{"TopDownPadded", {3, -4}, 0, {}}, GoodCase{"LastRowPaddingMissing", {5, 2}, 1, {}},
        GoodCase{"PlaneCountTwo", {4, 2, 2}, 0, {"Plane count from %s is not 1: 2"}},
        GoodCase{"PlaneCountZero", {4, 2, 0}, 0, {"Plane count from %s is not 1: 0"}},
        GoodCase{"ThirtyTwoBitHeader", {4, 2, 1, 32}, 0, {"BPP from %s is not 24: 32"}},
        GoodCase{"BitCountMax", {4, 2, 1, 65535}, 0, {"BPP from %s is not 24: 65535"}},
        GoodCase{"PlaneCountMax", {4, 2, 65535}, 0, {"Plane count from %s is not 1: 65535"}},
        GoodCase{"BitCountZero", {4, 2, 1, 0}, 0, {"BPP from %s is not 24: 0"}},
        // Larger than the chunks the file is read in: rows and pixels cross their edges.
        GoodCase{"PaddedRowsOverManyChunks", {301, 900}, 0, {}},
        GoodCase{"TopDownOverManyChunks", {301, -900}, 0, {}},
        GoodCase{"RowsLongerThanAChunk", {100001, 3}, 0, {}},
        GoodCase{"TopDownRowsLongerThanAChunk", {100001, -3}, 0, {}}),
    caseName);

// Files that give no picture at all: the messages say why, nothing is
// allocated and the record is left empty.
struct EmptyCase {
    const char *name;
    Bytes file;
    Messages messages;
};

class FilesWithoutPicture : public BmpReaderTest,
                            public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(FilesWithoutPicture, LeaveTheRecordEmpty) {
    const EmptyCase &c = GetParam();
    read(c.file);
    EXPECT_EQ(output, messages(c.messages));
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
}

const Messages kNoPixels = {"Couldn't read image data from %s."};

INSTANTIATE_TEST_SUITE_P(
    Reader, FilesWithoutPicture,
    ::testing::Values(EmptyCase{"EmptyFile",
                                {},
                                {"Couldn't read width from %s.", "Couldn't read height from %s.",
                                 "Couldn't read plane count from %s.",
                                 "Plane count from %s is not 1: 0", "Couldn't read BPP from %s.",
                                 "BPP from %s is not 24: 0", "Couldn't read image data from %s."}},
                      EmptyCase{"HeightCutShort",
                                truncated(headerOnly(4, 2), 24),
                                {"Couldn't read height from %s.",
                                 "Couldn't read plane count from %s.",
                                 "Plane count from %s is not 1: 0", "Couldn't read BPP from %s.",
                                 "BPP from %s is not 24: 0", "Couldn't read image data from %s."}},
                      EmptyCase{"ZeroWidth", headerOnly(0, 2), kNoPixels},
                      EmptyCase{"ZeroHeight", headerOnly(4, 0), kNoPixels},
                      EmptyCase{"NegativeWidth", headerOnly(-1, 2), kNoPixels},
                      EmptyCase{"SmallestHeight", headerOnly(4, INT32_MIN), kNoPixels},
                      EmptyCase{"LargestDimensions", headerOnly(INT32_MAX, INT32_MAX), kNoPixels},
                      EmptyCase{"AreaBeyondInt32", headerOnly(3000000, 2000000), kNoPixels},
                      EmptyCase{"AreaJustBeyondInt32", headerOnly(65536, 10923), kNoPixels},
                      EmptyCase{"TopDownAreaBeyondInt32", headerOnly(65536, -10923), kNoPixels},
                      // Packed, 1 x 600000000 fits; with each row padded to 4 bytes it does not.
                      EmptyCase{"PaddedAreaBeyondInt32", headerOnly(1, 600000000), kNoPixels}),
    caseName);

TEST_F(BmpReaderTest, MissingFileIsReportedAndNothingElse) {
    path += ".missing";
    readPath(path);
    EXPECT_EQ(output, messages({"%s not found"}));
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
}

TEST_F(BmpReaderTest, PixelsComeFromOffset54WhateverTheHeaderSays) {
    // A 108-byte info header: the 68 zero bytes after the first 40 are taken as pixels.
    read(encodeBmp(BmpHeader{4, 2, 1, 24, 108}, expectedPixels(4, 2)));
    EXPECT_EQ(output, "");
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(pixels(), Bytes(4 * 2 * 3, 0));
}

TEST_F(BmpReaderTest, ShortPixelDataKeepsWhatArrivedAndZeroesTheRest) {
    // 13 of 24 bytes: four whole pixels and the blue byte of the fifth.
    const Bytes file = patternFile(BmpHeader{4, 2});
    read(truncated(file, 54 + 13));
    EXPECT_EQ(output, messages(kNoPixels));
    ASSERT_EQ(image.width, 4);
    ASSERT_EQ(image.height, 2);
    ASSERT_NE(image.data, nullptr);

    Bytes expected = expectedPixels(4, 2);
    expected.resize(12);
    expected.insert(expected.end(), {0, 0, patternPixel(0, 1)[2]}); // swapped like the others
    expected.resize(24, 0);
    EXPECT_EQ(pixels(), expected);
}

TEST_F(BmpReaderTest, TopDownFileCutShortKeepsItsTopRows) {
    // Two of three rows arrive; they are the top of the picture.
    const Bytes file = patternFile(BmpHeader{4, -3});
    read(truncated(file, 54 + 2 * 12));
    EXPECT_EQ(output, messages(kNoPixels));
    ASSERT_EQ(image.height, 3);

    Bytes expected(12, 0);
    const Bytes top = expectedPixels(4, 3);
    expected.insert(expected.end(), top.begin() + 12, top.end());
    EXPECT_EQ(pixels(), expected);
}

TEST_F(BmpReaderTest, FileCutShortAfterSeveralChunksKeepsWhatArrived) {
    // Rows of 301 pixels and 1 byte of padding; the file ends 2 bytes into a
    // pixel in row 700, well past the first chunks.
    const int width = 301;
    const size_t rowBytes = width * 3;
    const size_t arrived = 700 * (rowBytes + 1) + 10 * 3 + 2;
    const Bytes file = patternFile(BmpHeader{width, 900});
    read(truncated(file, 54 + arrived));
    EXPECT_EQ(output, messages(kNoPixels));
    ASSERT_EQ(image.height, 900);

    Bytes expected = expectedPixels(width, 900);
    const size_t cut = 700 * rowBytes + 10 * 3;
    const unsigned char green = expected[cut + 1];
    const unsigned char blue = expected[cut + 2];
    std::fill(expected.begin() + cut, expected.end(), 0);
    expected[cut + 1] = green; // the blue and green bytes of the pixel arrived
    expected[cut + 2] = blue;
    EXPECT_EQ(pixels(), expected);
}

// --- Malformed files: whatever the bytes, what the model says ----------------

// Every length from nothing to the whole file: cut inside each header field,
// inside a pixel, inside a row's padding, and the last padding missing.
class EveryTruncation : public BmpReaderTest, public ::testing::WithParamInterface<GoodCase> {};

TEST_P(EveryTruncation, GivesWhatArrivedAndTheRightMessages) {
    const Bytes file = patternFile(GetParam().header);
    for (size_t size = 0; size <= file.size(); ++size) {
        SCOPED_TRACE("first " + std::to_string(size) + " bytes");
        expectLikeModel(truncated(file, size));
    }
}

INSTANTIATE_TEST_SUITE_P(Reader, EveryTruncation,
                         ::testing::Values(GoodCase{"BottomUpPadded", {5, 3}, 0, {}},
                                           GoodCase{"TopDownPadded", {3, -4}, 0, {}}),
                         caseName);

TEST_F(BmpReaderTest, HeaderExtremesAreReadOrRefusedSafely) {
    const int32_t extremes[] = {0, 1, -1, INT32_MIN, INT32_MAX, 2, -2};
    for (const int32_t width : extremes) {
        for (const int32_t height : extremes) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
            // With a few pixel bytes behind the header, some of them arrive.
            Bytes file = headerOnly(width, height);
            file.insert(file.end(), {1, 2, 3, 4, 5, 6, 7});
            expectLikeModel(file);
        }
    }
}

// Just under the 32-bit limit the buffer is allocated in full (about 2 GiB)
// and comes back zeroed where the file has nothing.
struct SizeCase {
    const char *name;
    int32_t width;
    int32_t height;
};

class LargestPictures : public BmpReaderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(LargestPictures, AreAllocatedAndCleared) {
    const SizeCase &c = GetParam();
    read(headerOnly(c.width, c.height));
    EXPECT_EQ(output, messages(kNoPixels));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, std::abs(c.height));
    ASSERT_NE(image.data, nullptr);
    const size_t size = static_cast<size_t>(image.width) * image.height * 3;
    EXPECT_EQ(image.data[0], 0);
    EXPECT_EQ(image.data[size / 2], 0);
    EXPECT_EQ(image.data[size - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Reader, LargestPictures,
                         ::testing::Values(SizeCase{"Wide", 65536, 10922},
                                           SizeCase{"TallTopDown", 1, -536870911}),
                         caseName);

TEST_F(BmpReaderTest, DirectoryReadsAsAnEmptyFile) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    readPath(path);
    rmdir(path.c_str());
    std::string expected;
    for (const std::string &message : modelRead({}, path).messages) {
        expected += "ERROR: getBitmapImageData - " + message + "\n";
    }
    EXPECT_EQ(output, expected);
    EXPECT_EQ(image.data, nullptr);
}

TEST_F(BmpReaderTest, UnreadableFileIsNotFound) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads any file";
    }
    ASSERT_TRUE(writeFile(path.c_str(), patternFile(BmpHeader{4, 2})));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    readPath(path);
    EXPECT_EQ(output, messages({"%s not found"}));
    EXPECT_EQ(image.data, nullptr);
}

// Files written by ImageMagick: 24 and 32 bits, 40-byte and larger headers.
struct ToolCase {
    const char *name;
    const char *options; // for convert, right before the output file's name
};

class FilesFromOtherTools : public BmpReaderTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FilesFromOtherTools, ReadLikeAnyOtherFile) {
    if (!haveImageMagick()) {
        GTEST_SKIP() << "ImageMagick is not installed";
    }
    Bytes file;
    // 7 x 5: the rows are padded.
    ASSERT_TRUE(convertPicture(path, 7, 5, patternPixel, GetParam().options, &file));
    expectLikeModel(file);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, FilesFromOtherTools,
    ::testing::Values(ToolCase{"Bmp3With24Bits", "-type TrueColor BMP3:"},
                      ToolCase{"Bmp3With32Bits", "-type TrueColorAlpha BMP3:"},
                      ToolCase{"LargeHeaderWith24Bits", "-type TrueColor BMP:"},
                      ToolCase{"LargeHeaderWith32Bits", "-type TrueColorAlpha BMP:"}),
    caseName);

TEST_F(BmpReaderTest, ModelAgreesWithAWholeFile) {
    // The oracle itself, on a file whose picture is known.
    const ModelRead model = modelRead(patternFile(BmpHeader{5, -3}), path);
    EXPECT_TRUE(model.messages.empty());
    EXPECT_EQ(model.rgb, expectedPixels(5, 3));
}

} // namespace
