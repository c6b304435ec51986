#include "bmp_image.h"
#include "bmp_model.h"
#include "bmp_writer.h"
#include "other_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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

Bytes littleEndian(std::initializer_list<uint32_t> values) {
    Bytes out;
    for (const uint32_t value : values) {
        putLittleEndian(out, value, 4);
    }
    return out;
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
        free(image.data);
        image = BMPImage{-7, -7, nullptr}; // the reader must not rely on a cleared record
        ::testing::internal::CaptureStdout();
        getBitmapImageData(name.c_str(), &image);
        output = ::testing::internal::GetCapturedStdout();
    }

    // The reader's messages for this file, in order; "%s" stands for the path.
    std::string messages(const Messages &texts) const {
        return bmpMessages(texts, path);
    }

    // Reads `file` and expects what the byte-by-byte model says of it.
    void expectLikeModel(const Bytes &file) {
        read(file);
        const ModelRead model = modelRead(file, path);
        ASSERT_TRUE(model.known) << "a file the model does not describe";
        EXPECT_EQ(output, messages(model.messages));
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
        GoodCase{"PlaneCountMax", {4, 2, 65535}, 0, {"Plane count from %s is not 1: 65535"}},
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
                      EmptyCase{"NoPixelAtAll", headerOnly(4, 2), kNoPixels},
                      EmptyCase{"ZeroWidth", headerOnly(0, 2), kNoPixels},
                      EmptyCase{"ZeroHeight", headerOnly(4, 0), kNoPixels},
                      EmptyCase{"NegativeWidth", headerOnly(-1, 2), kNoPixels},
                      EmptyCase{"SmallestHeight", headerOnly(4, INT32_MIN), kNoPixels},
                      EmptyCase{"LargestDimensions", headerOnly(INT32_MAX, INT32_MAX), kNoPixels},
                      EmptyCase{"AreaBeyondInt32", headerOnly(3000000, 2000000), kNoPixels},
                      EmptyCase{"AreaJustBeyondInt32", headerOnly(65536, 10923), kNoPixels},
                      EmptyCase{"TopDownAreaBeyondInt32", headerOnly(65536, -10923), kNoPixels},
                      // Packed, 1 x 600000000 fits; with each row padded to 4 bytes it does not.
                      EmptyCase{"PaddedAreaBeyondInt32", headerOnly(1, 600000000), kNoPixels},
                      EmptyCase{"BitCountZero",
                                patternFile(BmpHeader{4, 2, 1, 0}),
                                {"BPP from %s is not 24: 0",
                                 "%s uses compression 0 with 0 BPP, which is not supported"}},
                      EmptyCase{"BitCountMax",
                                patternFile(BmpHeader{4, 2, 1, 65535}),
                                {"BPP from %s is not 24: 65535",
                                 "%s uses compression 0 with 65535 BPP, which is not supported"}}),
    caseName);

TEST_F(BmpReaderTest, MissingFileIsReportedAndNothingElse) {
    path += ".missing";
    readPath(path);
    EXPECT_EQ(output, messages({"%s not found"}));
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0);
    EXPECT_EQ(image.height, 0);
}

// Pixels start where the file header says, or right after the headers when
// it points inside them or past the end of the file.
struct OffsetCase {
    const char *name;
    uint32_t infoSize;
    size_t gap;               // bytes of junk between the headers and the pixels
    int64_t dataOffset;       // bfOffBits; 0 or less: counted from the end of the file
    uint32_t compression = 0; // 6: what comes between is the masks, alpha's too
};

class PixelOffsets : public BmpReaderTest, public ::testing::WithParamInterface<OffsetCase> {};

TEST_P(PixelOffsets, AreTakenFromTheHeaderWhenTheyMakeSense) {
    const OffsetCase &c = GetParam();
    const Bytes between =
        c.compression == 6 ? littleEndian({0xFF0000, 0xFF00, 0xFF, 0}) : Bytes(c.gap, 0xAB);
    Bytes file = encodeBmp(BmpHeader{5, 3, 1, 24, c.infoSize, c.compression},
                           encodePixels(5, 3, false, patternPixel), between);
    const uint32_t offset =
        static_cast<uint32_t>(c.dataOffset <= 0 ? file.size() + c.dataOffset : c.dataOffset);
    for (int i = 0; i < 4; ++i) {
        file[10 + i] = static_cast<unsigned char>(offset >> (8 * i));
    }
    read(file);
    EXPECT_EQ(output, "");
    ASSERT_NE(image.data, nullptr);
    EXPECT_EQ(pixels(), expectedPixels(5, 3));
}

INSTANTIATE_TEST_SUITE_P(Reader, PixelOffsets,
                         ::testing::Values(OffsetCase{"AfterA108ByteHeader", 108, 0, 14 + 108},
                                           OffsetCase{"AfterA124ByteHeader", 124, 0, 14 + 124},
                                           OffsetCase{"PastAGap", 40, 10, 54 + 10},
                                           OffsetCase{"InsideTheHeaders", 124, 0, 54},
                                           OffsetCase{"InsideTheFileHeader", 40, 0, 10},
                                           OffsetCase{"InsideTheAlphaMasks", 40, 0, 62, 6},
                                           OffsetCase{"AtTheEndOfTheFile", 40, 0, 0},
                                           OffsetCase{"PastTheEndOfTheFile", 40, 0, 1 << 30}),
                         caseName);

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
    Bytes file = headerOnly(c.width, c.height);
    file.insert(file.end(), {1, 2, 3}); // one pixel, so that there is a picture
    read(file);
    EXPECT_EQ(output, messages(kNoPixels));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, std::abs(c.height));
    ASSERT_NE(image.data, nullptr);
    const size_t size = static_cast<size_t>(image.width) * image.height * 3;
    const size_t first = c.height < 0 ? size - static_cast<size_t>(image.width) * 3 : 0;
    EXPECT_EQ(image.data[first], 3);
    EXPECT_EQ(image.data[size / 2], 0);
    EXPECT_EQ(image.data[c.height < 0 ? 0 : size - 1], 0);
}

INSTANTIATE_TEST_SUITE_P(Reader, LargestPictures,
                         ::testing::Values(SizeCase{"Wide", 65536, 10922},
                                           SizeCase{"TallTopDown", 1, -536870911}),
                         caseName);

TEST_F(BmpReaderTest, DirectoryReadsAsAnEmptyFile) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    readPath(path);
    rmdir(path.c_str());
    EXPECT_EQ(output, messages(modelRead({}, path).messages));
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

// --- Every encoding --------------------------------------------------------

// A picture with runs of one colour and single pixels between them, so that
// palettes stay small and RLE writers use both kinds of run.
Rgb runsPixel(int x, int y) {
    static const Rgb colours[] = {{230, 30, 30},  {30, 200, 60},   {40, 60, 220},
                                  {240, 220, 40}, {250, 250, 250}, {20, 20, 20}};
    return colours[(x / 5 + y / 3 + (x * y % 7 == 3 ? 2 : 0)) % 6];
}

uint32_t fileBitCount(const Bytes &file) {
    const size_t offset = file[14] == 12 ? 24 : 28; // after 16 or 32-bit dimensions
    return file[offset] | file[offset + 1] << 8;
}

// Files that other tools write, read as that tool itself reads them.
struct ToolCase {
    const char *name;
    const char *options; // for convert, right before the output file's name
    const char *pilMode; // instead of convert, PIL saves the picture in this mode
    int tolerance;       // ImageMagick widens 4 to 6-bit channels by repeating their top bits
    int width = 37;      // 2900: enough pixels for 16 bits to go through a table of all values
};

class FilesFromOtherTools : public BmpReaderTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FilesFromOtherTools, ShowWhatTheToolItselfReads) {
    const ToolCase &c = GetParam();
    if (c.pilMode != nullptr ? !havePil() : !haveImageMagick()) {
        GTEST_SKIP() << (c.pilMode != nullptr ? "PIL" : "ImageMagick") << " is not installed";
    }
    Bytes file;
    ASSERT_TRUE(convertPicture(path, c.width, 23, runsPixel, c.options, &file, c.pilMode));
    int width = 0, height = 0;
    Bytes expected;
    ASSERT_TRUE(decodeWithTool(path, file, c.pilMode != nullptr, &width, &height, &expected));
    read(file);

    const uint32_t bits = fileBitCount(file);
    EXPECT_EQ(output,
              bits == 24 ? "" : messages({"BPP from %s is not 24: " + std::to_string(bits)}));
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_NE(image.data, nullptr);
    EXPECT_TRUE(sameWithin(image.data, expected, width, c.tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Reader, FilesFromOtherTools,
    ::testing::Values(
        ToolCase{"Os2Palette", "-type Palette -compress None BMP2:", nullptr, 0},
        ToolCase{"Os2TwoColours", "-colors 2 -type Palette -compress None BMP2:", nullptr, 0},
        ToolCase{"Os2TrueColor", "-type TrueColor BMP2:", nullptr, 0},
        ToolCase{"Palette8", "-type Palette -compress None BMP3:", nullptr, 0},
        ToolCase{"Palette4", "-colors 8 -type Palette -compress None BMP3:", nullptr, 0},
        ToolCase{"Bilevel", "-type Bilevel BMP3:", nullptr, 0},
        ToolCase{"Rle8", "-type Palette -compress RLE BMP3:", nullptr, 0},
        ToolCase{"Rle8LargeHeader", "-type Palette BMP:", nullptr, 0},
        ToolCase{"Rgb565", "-define bmp:subtype=RGB565 BMP:", nullptr, 1},
        ToolCase{"Rgb565Large", "-define bmp:subtype=RGB565 BMP:", nullptr, 1, 2900},
        ToolCase{"Rgb555", "-define bmp:subtype=RGB555 BMP:", nullptr, 1},
        ToolCase{"Argb1555", "-alpha set -define bmp:subtype=ARGB1555 BMP:", nullptr, 1},
        ToolCase{"ThirtyTwoBitsWithAlpha", "-alpha set BMP:", nullptr, 0},
        ToolCase{"Bmp3With24Bits", "-type TrueColor BMP3:", nullptr, 0},
        ToolCase{"LargeHeaderWith24Bits", "-type TrueColor BMP:", nullptr, 0},
        ToolCase{"PilOneBit", "", "1", 0}, ToolCase{"PilGrey", "", "L", 0},
        ToolCase{"PilPalette", "", "P", 0}, ToolCase{"PilRgb", "", "RGB", 0},
        ToolCase{"PilRgba", "", "RGBA", 0}),
    caseName);

// Files no tool here writes, built byte by byte, with the pixels worked out
// by hand.
const Rgb kP0 = {10, 20, 30}, kP1 = {200, 0, 0}, kP2 = {0, 200, 0}, kP3 = {0, 0, 200};
const Rgb kBlack = {0, 0, 0};

Bytes colourTable(int entries) {
    const Rgb colours[] = {kP0, kP1, kP2, kP3};
    Bytes table;
    for (int i = 0; i < entries; ++i) {
        const Rgb &c = colours[i % 4];
        table.insert(table.end(), {c[2], c[1], c[0], 0});
    }
    return table;
}

// An OS/2 1.x file: 16-bit dimensions, 3-byte colours, no colour count, so
// a table shorter than the bit count allows ends where bfOffBits points.
Bytes os2File(uint16_t width, uint16_t height, uint16_t bits, int colours, const Bytes &pixels) {
    Bytes table;
    for (const Rgb &c : {kP0, kP1, kP2, kP3}) {
        table.insert(table.end(), {c[2], c[1], c[0]});
    }
    table.resize(colours * 3);
    Bytes file = {'B', 'M'};
    putLittleEndian(file, static_cast<uint32_t>(26 + table.size() + pixels.size()), 4);
    putLittleEndian(file, 0, 4);
    putLittleEndian(file, static_cast<uint32_t>(26 + table.size()), 4);
    for (const uint32_t field : {12u, uint32_t{width}, uint32_t{height}, 1u, uint32_t{bits}}) {
        putLittleEndian(file, field, field == 12 ? 4 : 2);
    }
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

struct CraftedCase {
    const char *name;
    Bytes file;
    int width, height;
    std::vector<Rgb> pixels; // bottom row first
    Messages messages;
};

// A row of the table below, in a call so that its fields pack into few lines.
CraftedCase crafted(const char *name, const Bytes &file, int width, int height,
                    const std::vector<Rgb> &pixels, const Messages &messages) {
    return {name, file, width, height, pixels, messages};
}

class CraftedFiles : public BmpReaderTest, public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(CraftedFiles, GiveThePixelsWorkedOutByHand) {
    const CraftedCase &c = GetParam();
    read(c.file);
    EXPECT_EQ(output, messages(c.messages));
    ASSERT_EQ(image.width, c.width);
    ASSERT_EQ(image.height, c.height);
    ASSERT_NE(image.data, nullptr);
    Bytes expected;
    for (const Rgb &pixel : c.pixels) {
        expected.insert(expected.end(), pixel.begin(), pixel.end());
    }
    EXPECT_EQ(pixels(), expected);
}

const uint32_t kRle8 = 1, kRle4 = 2, kBitFields = 3, kRle24 = 4;
const std::string kClipped = "Couldn't read image data from %s.";

INSTANTIATE_TEST_SUITE_P(
    Reader, CraftedFiles,
    ::testing::Values(
        crafted(
            "TwoBitsAPixel",
            encodeBmp(BmpHeader{5, 2, 1, 2}, {0x1B, 0xC0, 0, 0, 0xE4, 0x40, 0, 0}, colourTable(4)),
            5, 2, {kP0, kP1, kP2, kP3, kP3, kP3, kP2, kP1, kP0, kP1}, {"BPP from %s is not 24: 2"}),
        crafted("IndicesPastTheTable",
                encodeBmp(BmpHeader{4, 1, 1, 8, 40, 0, 2}, {0, 1, 2, 255}, colourTable(2)), 4, 1,
                {kP0, kP1, kBlack, kBlack}, {"BPP from %s is not 24: 8"}),
        crafted("SixteenByteOs2Header",
                encodeBmp(BmpHeader{2, 1, 1, 8, 16}, {1, 3, 0, 0}, colourTable(256)), 2, 1,
                {kP1, kP3}, {"BPP from %s is not 24: 8"}),
        // A run of three, a move up a row, then a literal run in the row above.
        crafted("Rle4RunsAndMoves",
                encodeBmp(BmpHeader{4, 3, 1, 4, 40, kRle4},
                          {3, 0x12, 0, 2, 1, 1, 0, 0, 0, 4, 0x30, 0x12, 0, 1}, colourTable(16)),
                4, 3, {kP1, kP2, kP1, kBlack, kBlack, kBlack, kBlack, kBlack, kP3, kP0, kP1, kP2},
                {"BPP from %s is not 24: 4"}),
        // A run past the row's end, a move past the top, a run out there.
        crafted("Rle8LeavingThePicture",
                encodeBmp(BmpHeader{3, 2, 1, 8, 40, kRle8}, {5, 1, 0, 0, 0, 2, 0, 5, 2, 2, 0, 1},
                          colourTable(256)),
                3, 2, {kP1, kP1, kP1, kBlack, kBlack, kBlack},
                {"BPP from %s is not 24: 8", kClipped}),
        // An odd literal run and its pad byte, a run, then a move out of the picture.
        crafted("Rle8OddLiteralThenAMoveOut",
                encodeBmp(BmpHeader{5, 1, 1, 8, 40, kRle8},
                          {0, 3, 1, 2, 3, 0, 2, 3, 0, 2, 0, 1, 0, 1}, colourTable(256)),
                5, 1, {kP1, kP2, kP3, kP3, kP3}, {"BPP from %s is not 24: 8", kClipped}),
        crafted("Rle8EveryRowWithoutItsEnd",
                encodeBmp(BmpHeader{2, 1, 1, 8, 40, kRle8}, {2, 1, 0, 0}, colourTable(256)), 2, 1,
                {kP1, kP1}, {"BPP from %s is not 24: 8"}),
        crafted("Rle8WithoutItsEnd",
                encodeBmp(BmpHeader{3, 2, 1, 8, 40, kRle8}, {2, 3}, colourTable(256)), 3, 2,
                {kP3, kP3, kBlack, kBlack, kBlack, kBlack}, {"BPP from %s is not 24: 8", kClipped}),
        crafted("Rle24",
                encodeBmp(BmpHeader{3, 2, 1, 24, 64, kRle24},
                          {3, 30, 20, 10, 0, 0, 0, 3, 0, 0, 200, 0, 200, 0, 200, 0, 0, 0, 0, 1}),
                3, 2, {kP0, kP0, kP0, kP1, kP2, kP3}, {}),
        // 3, 6 and 7-bit channels: 3 -> 109.3, 33 -> 133.6, 1 -> 2.0; 7 -> 255, 64 -> 128.5
        crafted("OddMasks",
                encodeBmp(BmpHeader{2, 1, 1, 16, 40, kBitFields}, {0x81, 0x70, 0x40, 0xE0},
                          littleEndian({0xE000, 0x1F80, 0x007F})),
                2, 1, {{109, 134, 2}, {255, 0, 129}}, {"BPP from %s is not 24: 16"}),
        // 5-5-5, the 16-bit layout without masks: 16 -> 131.6
        crafted("SixteenBitsWithoutMasks", encodeBmp(BmpHeader{1, 1, 1, 16}, {0x10, 0x42, 0, 0}), 1,
                1, {{132, 132, 132}}, {"BPP from %s is not 24: 16"}),
        // 5-6-5: 1 -> 8.2, 1 -> 4.0, 16 -> 131.6
        crafted("Masks565",
                encodeBmp(BmpHeader{1, 1, 1, 16, 40, kBitFields}, {0x30, 0x08, 0, 0},
                          littleEndian({0xF800, 0x07E0, 0x001F})),
                1, 1, {{8, 4, 132}}, {"BPP from %s is not 24: 16"}),
        // 10-bit channels: 512 -> 127.6, 1 -> 0.25, 1023 -> 255
        crafted("TenBitChannels",
                encodeBmp(BmpHeader{1, 1, 1, 32, 40, kBitFields}, littleEndian({0x200007FF}),
                          littleEndian({0x3FF00000, 0xFFC00, 0x3FF})),
                1, 1, {{128, 0, 255}}, {"BPP from %s is not 24: 32"}),
        crafted("ColourTableBefore24BitPixels",
                encodeBmp(BmpHeader{1, 1, 1, 24, 40, 0, 3}, {30, 20, 10, 0}, colourTable(3)), 1, 1,
                {kP0}, {}),
        crafted("Os2TableShorterThanTheBitCountAllows", os2File(3, 1, 8, 2, {1, 0, 1, 0}), 3, 1,
                {kP1, kP0, kP1}, {"BPP from %s is not 24: 8"})),
    caseName);

// 8-bit rows of lengths around the 64 pixels that the reader converts at a
// time, with indices from the whole table and rows starting at every offset.
TEST_F(BmpReaderTest, EightBitRowsTakeEveryIndexAtAnyLength) {
    Bytes table;
    for (int i = 0; i < 256; ++i) {
        table.insert(table.end(),
                     {static_cast<unsigned char>(i * 3), static_cast<unsigned char>(255 - i),
                      static_cast<unsigned char>(i), 0});
    }
    for (const int width : {1, 63, 64, 65, 127, 200, 1001}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int height = 5;
        Bytes indices, expected;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned char index = static_cast<unsigned char>(x * 7 + y * 31);
                indices.push_back(index);
                expected.insert(expected.end(),
                                {table[index * 4 + 2], table[index * 4 + 1], table[index * 4]});
            }
            indices.resize((indices.size() + 3) / 4 * 4, 0);
        }
        read(encodeBmp(BmpHeader{width, height, 1, 8, 40, 0, 256}, indices, table));
        ASSERT_NE(image.data, nullptr);
        EXPECT_EQ(pixels(), expected);
    }
}

// Encodings the viewer does not decode: one message, and no picture.
class UnsupportedFiles : public BmpReaderTest, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(UnsupportedFiles, SayWhatIsNotSupported) {
    read(GetParam().file);
    EXPECT_EQ(output, messages(GetParam().messages));
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(image.width, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Reader, UnsupportedFiles,
    ::testing::Values(EmptyCase{"Jpeg",
                                encodeBmp(BmpHeader{2, 2, 1, 0, 40, 4}, Bytes(20, 0xFF)),
                                {"BPP from %s is not 24: 0",
                                 "%s uses compression 4 with 0 BPP, which is not supported"}},
                      EmptyCase{"Png",
                                encodeBmp(BmpHeader{2, 2, 1, 0, 124, 5}, Bytes(20, 0x89)),
                                {"BPP from %s is not 24: 0",
                                 "%s uses compression 5 with 0 BPP, which is not supported"}},
                      EmptyCase{
                          "Huffman1D",
                          encodeBmp(BmpHeader{8, 2, 1, 1, 64, 3}, Bytes(20, 0x55), colourTable(2)),
                          {"BPP from %s is not 24: 1",
                           "%s uses compression 3 with 1 BPP, which is not supported"}},
                      EmptyCase{"Os2CompressionThreeIsNotBitFields",
                                encodeBmp(BmpHeader{1, 1, 1, 16, 64, 3}, Bytes(4, 1)),
                                {"BPP from %s is not 24: 16",
                                 "%s uses compression 3 with 16 BPP, which is not supported"}},
                      EmptyCase{"SixtyFourBits",
                                encodeBmp(BmpHeader{1, 1, 1, 64}, Bytes(8, 1)),
                                {"BPP from %s is not 24: 64",
                                 "%s uses compression 0 with 64 BPP, which is not supported"}}),
    caseName);

// Cut anywhere in the pixel data of any encoding: no picture when nothing
// arrived; otherwise the same picture, where each pixel is what the whole
// file gives or black, and the image-data message when pixels are missing.
class TruncatedEncodings : public BmpReaderTest,
                           public ::testing::WithParamInterface<CraftedCase> {};

TEST_P(TruncatedEncodings, KeepWhatArrivedAndBlackenTheRest) {
    const Bytes &file = GetParam().file;
    read(file);
    const std::string whole = output;
    const Bytes full = pixels();
    const size_t start = file[10] | file[11] << 8;
    for (size_t size = start; size < file.size(); ++size) {
        SCOPED_TRACE("first " + std::to_string(size) + " bytes");
        read(truncated(file, size));
        if (size == start) {
            EXPECT_EQ(image.data, nullptr);
            continue;
        }
        EXPECT_TRUE(output == whole || output == whole + messages({kClipped})) << output;
        ASSERT_NE(image.data, nullptr);
        const Bytes got = pixels();
        ASSERT_EQ(got.size(), full.size());
        for (size_t i = 0; i < got.size(); i += 3) {
            const bool same = std::equal(&got[i], &got[i] + 3, &full[i]);
            ASSERT_TRUE(same || (got[i] == 0 && got[i + 1] == 0 && got[i + 2] == 0)) << i / 3;
        }
        free(image.data);
        image.data = nullptr;
    }
}

CraftedCase cutCase(const char *name, int width, int height, uint16_t bits, uint32_t compression,
                    const Bytes &table, const Bytes &pixelBytes) {
    const uint32_t colours = static_cast<uint32_t>(table.size() / 4);
    return {
        name,
        encodeBmp(BmpHeader{width, height, 1, bits, 40, compression, colours}, pixelBytes, table),
        width,
        height,
        {},
        {}};
}

INSTANTIATE_TEST_SUITE_P(
    Reader, TruncatedEncodings,
    ::testing::Values(
        cutCase("OneBit", 9, 2, 1, 0, colourTable(2), {0xA5, 0x80, 0, 0, 0x5A, 0x00, 0, 0}),
        cutCase("FourBits", 3, 2, 4, 0, colourTable(16), {0x12, 0x30, 0, 0, 0x32, 0x10, 0, 0}),
        cutCase("EightBits", 3, 2, 8, 0, colourTable(4), {1, 2, 3, 0, 3, 2, 1, 0}),
        cutCase("Rle8", 4, 2, 8, kRle8, colourTable(4), {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 4, 2, 0, 1}),
        cutCase("Rle4", 4, 2, 4, kRle4, colourTable(16), {0, 4, 0x12, 0x31, 0, 0, 4, 0x23, 0, 1}),
        cutCase("SixteenBits", 3, 2, 16, 0, {},
                {0x1F, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0, 0xFF, 0x7F, 0, 0, 0x10, 0x42, 0, 0}),
        cutCase("ThirtyTwoBits", 2, 2, 32, 0, {},
                {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0})),
    caseName);

TEST_F(BmpReaderTest, ModelAgreesWithAWholeFile) {
    // The oracle itself, on a file whose picture is known.
    const ModelRead model = modelRead(patternFile(BmpHeader{5, -3}), path);
    EXPECT_TRUE(model.messages.empty());
    EXPECT_EQ(model.rgb, expectedPixels(5, 3));
}

} // namespace
