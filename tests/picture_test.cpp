// The picture reader on files that other tools make, each checked against
// another decoder's reading of the same file: djpeg and dwebp (the same
// libraries), heif-convert, PIL or ImageMagick, over black where there is
// alpha. Pictures come from tests/picture_tools.py: src.ppm, src.png and
// src_alpha.png (61 x 41, a white block top left), busy.png (noise).

#include "confined_reader.h"
#include "other_tools.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kTools = std::string(kPython) + " " + TESTS_DIR "/picture_tools.py";

class PictureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/picture_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
        ASSERT_TRUE(run("T sources")) << "PIL is needed";
    }

    // A failing test keeps its folder, with the picture read as read.ppm
    // beside the other tool's reading (ref.ppm) and the files they came from.
    void TearDown() override {
        if (HasFailure() && image.data != nullptr) {
            keep(image, "read.ppm");
        }
        free(image.data);
        if (HasFailure()) {
            std::cerr << "The picture read and the reference are kept in " << directory << "\n";
        } else {
            run("rm -rf '" + directory + "'");
        }
    }

    // A shell command in the test's folder; T stands for picture_tools.py.
    bool run(const std::string &command) const {
        const std::string script = "cd '" + directory + "' && T() { " + kTools +
                                   " \"$@\"; } && { " + command + "; } >/dev/null 2>&1";
        return system(script.c_str()) == 0;
    }

    // Reads the file as the viewer does, in a confined child.
    void read(const std::string &name, int32_t largestSide = 0) {
        free(image.data);
        image = Picture{-7, -7, nullptr};
        PictureReading reading = {};
        std::string problem;
        ASSERT_TRUE(startReading((directory + "/" + name).c_str(), largestSide, &reading, &problem))
            << problem;
        finishReading(&reading, &image, &output);
        upright = reading.upright;
        peakKiB = reading.peakKiB;
        stopReading(&reading);
    }

    // The picture read last against a PPM in the folder, each channel within `tolerance`.
    ::testing::AssertionResult matches(const std::string &ppm, int tolerance) const {
        return pictureMatches(image, ppm, tolerance);
    }

    ::testing::AssertionResult pictureMatches(const Picture &image, const std::string &ppm,
                                              int tolerance) const {
        int width = 0;
        int height = 0;
        Bytes expected;
        if (!readPpm(directory + "/" + ppm, &width, &height, &expected)) {
            return ::testing::AssertionFailure() << "no " << ppm;
        }
        if (image.data == nullptr || image.width != width || image.height != height) {
            return ::testing::AssertionFailure()
                   << image.width << "x" << image.height << " where " << ppm << " is " << width
                   << "x" << height << " (both kept in " << directory << ")";
        }
        return sameWithin(image.data, expected, width, tolerance)
               << " (read.ppm and " << ppm << " kept in " << directory << ")";
    }

    // Keeps a picture read as a PPM in the folder.
    void keep(const Picture &read, const std::string &name) const {
        writeFile((directory + "/" + name).c_str(),
                  ppmOf(read.width, read.height, [&](int x, int y) {
                      const unsigned char *rgb =
                          read.data + (static_cast<size_t>(y) * read.width + x) * 3;
                      return std::array<unsigned char, 3>{rgb[0], rgb[1], rgb[2]};
                  }));
    }

    std::string directory;
    Picture image = {};
    PictureSize upright = {};
    int64_t peakKiB = 0; // the child's
    std::string output;
};

// --- Every format and its variants, as another decoder reads them -----------

struct ToolCase {
    const char *name;
    const char *make;         // writes the file f
    const char *oracle;       // reads f into ref.ppm
    int tolerance;            // rounding where the oracle's arithmetic differs
    const char *warning = ""; // in the one message a slightly damaged file gives
};

const char *const kDjpeg = "djpeg -pnm f > ref.ppm";
const char *const kDwebp = "dwebp -quiet f -ppm -o ref.ppm";
const char *const kPil = "T over f ref.ppm";
const char *const kMagick = "convert 'f[0]' -depth 8 ppm:ref.ppm";
// TGA has no signature, and ImageMagick keeps its stored order unless told.
const char *const kMagickTga = "convert tga:f -auto-orient -depth 8 ppm:ref.ppm";
const char *const kHeifConvert = "heif-convert f ref.png && T over ref.png ref.ppm";
const char *const kOpj = "cp f a.jp2 && opj_decompress -i a.jp2 -o ref.ppm";
const char *const kRsvg = "rsvg-convert -b black a.svg -o ref.png && T over ref.png ref.ppm";
// Lossless formats, or linear light from the source: the source itself.
const char *const kOverSource = "T over src.png ref.ppm";
const char *const kOverAlpha = "T over src_alpha.png ref.ppm";

class FilesFromOtherTools : public PictureTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(FilesFromOtherTools, ReadAsTheOtherDecoderReadsThem) {
    ASSERT_TRUE(run(GetParam().make)) << GetParam().make;
    ASSERT_TRUE(run(GetParam().oracle)) << GetParam().oracle;
    read("f");
    const std::string warning = GetParam().warning;
    EXPECT_TRUE(warning.empty() ? output.empty() : output.find(warning) != std::string::npos)
        << output;
    EXPECT_TRUE(matches("ref.ppm", GetParam().tolerance));
}

INSTANTIATE_TEST_SUITE_P(
    Picture, FilesFromOtherTools,
    ::testing::Values(
        ToolCase{"JpegBaseline420", "cjpeg -quality 90 -sample 2x2 src.ppm > f", kDjpeg, 0},
        ToolCase{"Jpeg444", "cjpeg -sample 1x1 src.ppm > f", kDjpeg, 0},
        ToolCase{"Jpeg422", "cjpeg -sample 2x1 src.ppm > f", kDjpeg, 0},
        ToolCase{"Jpeg440", "cjpeg -sample 1x2 src.ppm > f", kDjpeg, 0},
        ToolCase{"Jpeg411", "cjpeg -sample 4x1 src.ppm > f", kDjpeg, 0},
        ToolCase{"JpegProgressive", "cjpeg -progressive src.ppm > f", kDjpeg, 0},
        ToolCase{"JpegArithmetic", "cjpeg -arithmetic src.ppm > f", kDjpeg, 0},
        ToolCase{"JpegGreyscale", "cjpeg -grayscale src.ppm > f", kDjpeg, 0},
        ToolCase{"JpegRestartMarkers", "cjpeg -restart 1 src.ppm > f", kDjpeg, 0},
        ToolCase{"JpegStrayBytesBeforeAMarker",
                 "cjpeg src.ppm > a && { head -c 20 a; printf 123; tail -c +21 a; } > f",
                 "djpeg -pnm a > ref.ppm", 0, "extraneous bytes"},
        ToolCase{"JpegCmyk", "T cmyk f", kPil, 0},
        ToolCase{"JpegYcck", "convert src.ppm -colorspace CMYK jpg:f", kPil, 0},
        ToolCase{"BmpWhoseSizeSpellsHeif",
                 "convert src.ppm bmp3:f && printf ftypheic | dd of=f bs=1 seek=4 conv=notrunc",
                 "cp src.ppm ref.ppm", 0},
        ToolCase{"PngRgb", "convert src.ppm png24:f", kPil, 0},
        ToolCase{"PngRgba", "convert src_alpha.png png32:f", kPil, 0},
        ToolCase{"PngAllBlack", "convert src.ppm -evaluate set 0 png24:f", kPil, 0},
        ToolCase{"PngPaletteWithTrns", "convert src_alpha.png -colors 16 png8:f", kPil, 0},
        ToolCase{"PngGrey2Bit",
                 "convert src.ppm -colorspace gray -define png:bit-depth=2 "
                 "-define png:color-type=0 png:f",
                 kPil, 0},
        ToolCase{"PngGreyAlpha",
                 "convert src_alpha.png -colorspace gray -define png:color-type=4 png:f", kPil, 0},
        ToolCase{"PngRgb16", "convert src.ppm -evaluate multiply 0.999 -depth 16 png48:f", kMagick,
                 1},
        ToolCase{"PngGrey16",
                 "convert src.ppm -colorspace gray -evaluate multiply 0.999 -depth 16 "
                 "-define png:color-type=0 png:f",
                 kMagick, 1},
        ToolCase{"PngInterlaced", "convert src.ppm -interlace PNG png24:f", kPil, 0},
        ToolCase{"PngInterlacedRgba", "convert src_alpha.png -interlace PNG png32:f", kPil, 0},
        ToolCase{"PngAnimated", "T apng f", kPil, 0},
        ToolCase{"Gif", "convert src.ppm gif:f", kPil, 0},
        ToolCase{"GifTransparent",
                 "convert src_alpha.png -channel A -threshold 50% +channel "
                 "-transparent-color magenta gif:f",
                 kPil, 0},
        ToolCase{"GifInterlaced", "convert src.ppm -interlace GIF gif:f", kPil, 0},
        ToolCase{"GifFrameWithItsOwnColours", "convert src.ppm gif:a && T localtable a f", kPil, 0},
        ToolCase{"GifAnimated", "convert -delay 10 src.ppm \\( src.ppm -negate \\) gif:f", kPil, 0},
        ToolCase{"GifFrameOnALargerScreen", // its background the screen's colour 5, not 0
                 "convert src.ppm -resize 40x30! -set page 61x41+15+6 gif:f && printf '\\005' | dd "
                 "of=f bs=1 seek=11 conv=notrunc",
                 "convert 'f[0]' -coalesce -background black -alpha remove -alpha off ppm:ref.ppm",
                 0},
        ToolCase{"GifFrameLargerThanItsScreen",
                 "convert src.ppm gif:f && printf '\\036\\000\\024\\000' | dd of=f bs=1 "
                 "seek=6 conv=notrunc",
                 kPil, 0},
        ToolCase{"WebpLossy", "cwebp -q 80 src.png -o f", kDwebp, 0},
        ToolCase{"WebpLossless", "cwebp -lossless src.png -o f", kDwebp, 0},
        ToolCase{"WebpLossyAlpha", "cwebp -q 80 src_alpha.png -o f", kPil, 1},
        ToolCase{"WebpLosslessAlpha", "cwebp -lossless src_alpha.png -o f", kPil, 1},
        ToolCase{"WebpAnimated",
                 "convert -delay 10 src.ppm \\( src.ppm -negate \\) a.gif && gif2webp a.gif -o f",
                 kPil, 0},
        ToolCase{"TiffUncompressed", "convert src.ppm -compress None tiff:f", kPil, 0},
        ToolCase{"TiffLzw", "convert src.ppm -compress LZW tiff:f", kPil, 0},
        ToolCase{"TiffDeflatePredictor",
                 "convert src.ppm -compress Zip -define tiff:predictor=2 tiff:f", kPil, 0},
        ToolCase{"TiffJpeg", "convert src.ppm -compress JPEG tiff:f", kPil, 0},
        ToolCase{"TiffPalette", "convert src.ppm -type Palette tiff:f", kPil, 0},
        ToolCase{"TiffGrey", "convert src.ppm -type Grayscale tiff:f", kPil, 0},
        ToolCase{"TiffBilevelGroup4", "convert src.ppm -type Bilevel -compress Group4 tiff:f", kPil,
                 0},
        ToolCase{"Tiff16Bit", "convert src.ppm -evaluate multiply 0.999 -depth 16 tiff:f", kMagick,
                 1},
        ToolCase{"TiffCmyk", "convert src.ppm -colorspace CMYK tiff:f", kPil, 1},
        ToolCase{"TiffTiled", "convert src.ppm -define tiff:tile-geometry=16x16 tiff:f", kPil, 0},
        // 3 million pixels: read in bands of strips, or of rows of tiles.
        ToolCase{"TiffInBands", "convert busy.png -scale 1250% tiff:f", kPil, 0},
        ToolCase{"TiffTiledInBands",
                 "convert busy.png -scale 1250% -define tiff:tile-geometry=128x128 tiff:f", kPil,
                 0},
        ToolCase{"TiffPlanar", "convert src.ppm -interlace plane tiff:f", kPil, 0},
        ToolCase{"TiffAlpha", "convert src_alpha.png tiff:f", kPil, 1},
        ToolCase{"BigTiff", "convert src.ppm TIFF64:f", kPil, 0},
        ToolCase{"TiffFirstPage", "convert src.ppm \\( src.ppm -negate \\) tiff:f", kPil, 0},
        ToolCase{"Heic", "heif-enc -q 80 src.png -o f", kHeifConvert, 0},
        ToolCase{"HeicAlpha", "heif-enc -q 80 src_alpha.png -o f", kHeifConvert, 0},
        // As phones write them; so many tiles that libheif's threads give
        // memory back, which once made the C library open a file.
        ToolCase{
            "HeicGridOfAThousandTiles",
            "convert busy.png -crop 64x64+0+0 t.png && heif-enc t.png -o t && T grid t 25 40 f",
            kHeifConvert, 0},
        ToolCase{"Avif", "heif-enc -A -q 80 src.png -o f", kHeifConvert, 0},
        ToolCase{"AvifAlpha", "heif-enc -A -q 80 src_alpha.png -o f", kHeifConvert, 0},
        ToolCase{"JpegXl", "cjxl -q 90 src.png f", "djxl f ref.ppm", 0},
        ToolCase{"JpegXlLosslessAlpha", "cjxl -d 0 src_alpha.png f", kOverAlpha, 0},
        ToolCase{"Jpeg2000", "opj_compress -i src.ppm -o a.jp2 && mv a.jp2 f", kOpj, 0},
        ToolCase{"Jpeg2000Codestream", "opj_compress -i src.ppm -o a.j2k && mv a.j2k f", kOpj, 0},
        ToolCase{"Jpeg2000Alpha", "convert src_alpha.png jp2:f", kOverAlpha, 0},
        // Its image of src.png, by reference, is not fetched: a.svg lacks it.
        ToolCase{"SvgWithText", "T svg f", kRsvg, 0},
        // Sized by its viewBox alone, and wider than high.
        ToolCase{"SvgSizedByItsViewBox",
                 "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 90 30\">"
                 "<rect width=\"90\" height=\"30\" fill=\"#c04020\"/><circle cx=\"70\" "
                 "cy=\"15\" r=\"12\" fill=\"#40c0f0\"/></svg>' > a.svg && cp a.svg f",
                 kRsvg, 0},
        ToolCase{"Svgz", "T svg a && gzip -c a > f", kRsvg, 0},
        ToolCase{"Dng", "T dng src.png f",
                 "cp f a.dng && dcraw_emu -w a.dng && mv a.dng.ppm ref.ppm", 0},
        // Its directory after its pixels, past the first bytes: still a DNG.
        ToolCase{"DngWithItsDirectoryLast", "T dng src.png f last",
                 "cp f a.dng && dcraw_emu -w a.dng && mv a.dng.ppm ref.ppm", 0},
        // A long comment and a document type before the <svg> element.
        ToolCase{"SvgAfterALongProlog",
                 "T svg a && { printf '<?xml version=\"1.0\"?>\\n<!-- %s -->\\n<!DOCTYPE svg "
                 "[ <!ENTITY e \"x>\"> ]>\\n' \"$(head -c 3000 /dev/zero | tr '\\0' x)\"; "
                 "tail -n +2 a.svg; } > f",
                 kRsvg, 0},
        // Any picture, however large its file: only its mapping is read.
        ToolCase{"FileLargerThanTheDecodersMemory", "cp src.png f && truncate -s 900M f", kPil, 0},
        ToolCase{"Exr", "T linear exr src.png f", kOverSource, 0},
        ToolCase{
            "ExrTiledPiz",
            "T linear exr src.png a.exr && exrmaketiled -z piz -t 16 16 a.exr b.exr && mv b.exr f",
            kOverSource, 0},
        ToolCase{"RadianceRuns", "convert busy.png hdr:f", "T linear rgbe f ref.ppm", 1},
        ToolCase{"RadianceBottomFirst", "convert src.ppm -compress none hdr:a && T bottomfirst a f",
                 "T linear rgbe a ref.ppm", 1},
        ToolCase{"RadianceRgbeSignature",
                 "convert busy.png hdr:a && perl -pe 's/^#\\?RADIANCE/#?RGBE/ if $. == 1' a > f",
                 "T linear rgbe a ref.ppm", 1},
        ToolCase{"RadianceFlat", "convert src.ppm -compress none hdr:f", "T linear rgbe f ref.ppm",
                 1},
        ToolCase{"Pfm", "T linear pfm src.png f", kOverSource, 1},
        ToolCase{"IcoOf32BitsWithAlpha", "convert src_alpha.png ico:f", kPil, 0},
        ToolCase{"IcoOf4BitsWithMask",
                 "convert src_alpha.png -channel A -threshold 50% +channel -colors 16 ico:f", kPil,
                 0},
        ToolCase{"IcoLargestOfTwoIsPng", "convert src.png -resize 256x256! a.png && T icon a.png f",
                 kPil, 0},
        ToolCase{"Cur", "convert src.png cur:f", "convert ico:f ppm:ref.ppm", 0},
        // 13 wide: rows that do not fill whole 4-byte words, with their masks.
        ToolCase{"IcoOf1BitWithMask",
                 "convert src_alpha.png -resize 13x9! -channel A -threshold 50% +channel "
                 "-colors 2 ico:f",
                 kPil, 0},
        ToolCase{"IcoOf8BitsWithMask",
                 "convert src_alpha.png -resize 13x9! -channel A -threshold 50% +channel "
                 "-colors 200 ico:f",
                 kPil, 0},
        ToolCase{"IcoOf24BitsWithMask",
                 "convert src_alpha.png -resize 13x9! a.png && T bmpicon a.png f", kPil, 0},
        ToolCase{"Qoi", "qoiconv src.png a.qoi && mv a.qoi f", kOverSource, 0},
        ToolCase{"QoiAlpha", "qoiconv src_alpha.png a.qoi && mv a.qoi f", kOverAlpha, 0},
        ToolCase{"PbmPlain", "convert src.ppm -compress none pbm:f", kMagick, 0},
        ToolCase{"PbmRaw", "convert src.ppm pbm:f", kMagick, 0},
        ToolCase{"PgmPlain", "convert src.ppm -compress none pgm:f", kMagick, 0},
        ToolCase{"PgmMaxval1023", "convert src.ppm -depth 10 pgm:f", kMagick, 1},
        ToolCase{"PgmMaxval1", "convert src.ppm -depth 1 pgm:f", kMagick, 0},
        ToolCase{"PpmMaxval3", "convert src.ppm -depth 2 ppm:f", kMagick, 1},
        ToolCase{"PpmMaxval15", "convert src.ppm -depth 4 -compress none ppm:f", kMagick, 1},
        // Maxvals prime to 510: no sample falls halfway, so rounding shows.
        ToolCase{"PpmMaxval7", "T pnm src.png 7 f", kPil, 0},
        ToolCase{"PpmMaxval1001", "T pnm src.png 1001 f", kPil, 0},
        ToolCase{"PpmPlain", "convert src.ppm -compress none ppm:f", kMagick, 0},
        ToolCase{"Ppm16Bit", "convert src.ppm -depth 16 ppm:f", kMagick, 0},
        ToolCase{"PamRgba", "convert src_alpha.png pam:f", kOverAlpha, 0},
        ToolCase{"Farbfeld", "T farbfeld src_alpha.png f", kOverAlpha, 0},
        ToolCase{"Xpm", "convert src.ppm -colors 64 xpm:f", kMagick, 0},
        ToolCase{"Xbm", "convert src.ppm xbm:f", kMagick, 0},
        // ImageMagick 6.9.11 writes TGA rows top first under a header that
        // says bottom first; PIL, like the viewer, goes by the header.
        ToolCase{"TgaFromImageMagick", "convert src.ppm tga:f", kPil, 0},
        ToolCase{"TgaColourMapped", "convert src.ppm -type Palette tga:f", kPil, 0},
        ToolCase{"TgaGrey", "convert src.ppm -type Grayscale tga:f", kPil, 0},
        ToolCase{"TgaRunsWithAlpha", "T tga src_alpha.png f rle", kPil, 0},
        ToolCase{"TgaTopFirst", "T tga src.png f top", kPil, 0},
        ToolCase{"TgaOf16Bits", "T tgavariant src.png f rgb16", kMagickTga, 1},
        ToolCase{"TgaWith15BitColourMap", "T tgavariant src.png f map15", kMagickTga, 1},
        ToolCase{"TgaRightToLeft", "T tgavariant src.png f right", kMagickTga, 0}),
    caseName);

// --- Colours as the file means them, against Little CMS through PIL --------

// The picture read back as stored, through its own profile; for files PIL
// does not read, their stored numbers (losslessly kept) through the profile.
const char *const kInSrgb = "T insrgb f ref.ppm";
const char *const kSourceInP3 = "T insrgb vivid.png ref.ppm p.icc";
const char *const kHeifInP3 = "heif-convert f h.png > /dev/null && T insrgb h.png ref.ppm p.icc";
#define P3(format) "T profile p3 p.icc && T tagged " format " p.icc f"
#define COLORD(format, profile) "T tagged " format " /usr/share/color/icc/colord/" profile " f"
#define FREE(format, profile) "T tagged " format " /usr/share/color/icc/" profile " f"

INSTANTIATE_TEST_SUITE_P(
    ColourSources, FilesFromOtherTools,
    ::testing::Values(
        // Each format's way of carrying a profile.
        ToolCase{"JpegInDisplayP3", P3("jpeg"), kInSrgb, 2},
        ToolCase{"PngInDisplayP3", P3("png"), kInSrgb, 2},
        ToolCase{"WebpInDisplayP3", P3("webp"), kInSrgb, 2},
        ToolCase{"TiffInDisplayP3", P3("tiff"), kInSrgb, 2},
        ToolCase{"JxlInDisplayP3", P3("jxl"), kSourceInP3, 2},
        ToolCase{"HeicInDisplayP3", P3("heic"), kHeifInP3, 2},
        ToolCase{"AvifInDisplayP3", P3("avif"), kHeifInP3, 2},
        ToolCase{"Jpeg2000InDisplayP3", P3("jp2"), kSourceInP3, 2},
        // Profiles of every kind, in JPEG.
        ToolCase{"AdobeRgb", COLORD("jpeg", "AdobeRGB1998.icc"), kInSrgb, 2},
        ToolCase{"ProPhoto", COLORD("jpeg", "ProPhotoRGB.icc"), kInSrgb, 2},
        ToolCase{"WideGamut", COLORD("jpeg", "WideGamutRGB.icc"), kInSrgb, 2},
        ToolCase{"EciRgb", COLORD("jpeg", "ECI-RGBv2.icc"), kInSrgb, 2},
        ToolCase{"Rec2020", "T profile rec2020 p.icc && T tagged png p.icc f", kInSrgb, 2},
        ToolCase{"SwappedRedAndGreen", COLORD("png", "SwappedRedAndGreen.icc"), kInSrgb, 2},
        ToolCase{"LStarRgb", FREE("png", "LStar-RGB.icc"), kInSrgb, 2},
        ToolCase{"CmykJpegWithItsProfile", FREE("cmykjpeg", "ghostscript/default_cmyk.icc"),
                 kInSrgb, 2},
        ToolCase{"CmykTiffWithItsProfile", FREE("cmyktiff", "ghostscript/default_cmyk.icc"),
                 kInSrgb, 2},
        ToolCase{"GreyProfile", FREE("greyjpeg", "Gray.icc"), kInSrgb, 2},
        ToolCase{"GreyPngWithLStarProfile", FREE("greypng", "Gray-CIE_L.icc"), kInSrgb, 2},
        ToolCase{"AvifWithColourCodes",
                 "T vivid && heif-enc -A -o f vivid.png > /dev/null && T nclx f 12 13",
                 "heif-convert f h.png > /dev/null && T informula h.png ref.ppm p3", 2},
        ToolCase{"Tiff16BitInProPhoto",
                 "T vivid && convert vivid.png -depth 16 -profile "
                 "/usr/share/color/icc/colord/ProPhotoRGB.icc tiff:f",
                 "T insrgb vivid.png ref.ppm /usr/share/color/icc/colord/ProPhotoRGB.icc", 2},
        ToolCase{"Tiff16BitWithAlphaInProPhoto",
                 "T vivid && convert vivid.png -alpha set -channel A -evaluate set 100% +channel "
                 "-depth 16 -profile /usr/share/color/icc/colord/ProPhotoRGB.icc tiff:f",
                 "T insrgb vivid.png ref.ppm /usr/share/color/icc/colord/ProPhotoRGB.icc", 2},
        ToolCase{"BmpWithEmbeddedProfile",
                 "T vivid && T profile p3 p.icc && T bmpv5 vivid.png p.icc f",
                 "T informula vivid.png ref.ppm p3", 2},
        ToolCase{"ExrWithChromaticities", "T vivid && T linear exrp3 vivid.png f",
                 "T informula vivid.png ref.ppm p3", 2},
        ToolCase{"QoiLinear",
                 "T vivid && qoiconv vivid.png a.qoi && mv a.qoi f && "
                 "printf '\\001' | dd of=f bs=1 seek=13 conv=notrunc 2> /dev/null",
                 "T informula vivid.png ref.ppm linear", 2},
        // PNG's other colour chunks, against the formulas of the tool.
        ToolCase{"PngGamma1", "T pngcolour gamma1 f ref.ppm", ":", 2},
        ToolCase{"PngGamma18", "T pngcolour gamma18 f ref.ppm", ":", 2},
        ToolCase{"PngChromaticities", "T pngcolour chrm f ref.ppm", ":", 2},
        ToolCase{"PngChromaticitiesAndSrgbGamma", "T pngcolour chrm-22 f ref.ppm", ":", 2},
        ToolCase{"PngSrgbOverGamma", "T pngcolour srgb f ref.ppm", ":", 2},
        ToolCase{"PngCodesDisplayP3", "T pngcolour cicp-p3 f ref.ppm", ":", 2},
        ToolCase{"PngCodesRankAboveProfile", "T pngcolour cicp-over-iccp f ref.ppm", ":", 2},
        ToolCase{"PngCodesRec2020Linear", "T pngcolour cicp-2020-linear f ref.ppm", ":", 2},
        ToolCase{"Png16BitWithProfile", "T pngcolour iccp16 f ref.ppm", ":", 2},
        // A profile cut short: the numbers as stored, and one message.
        ToolCase{"DamagedProfile",
                 "T profile p3 p.icc && head -c 300 p.icc > cut.icc && T tagged jpeg cut.icc f",
                 "djpeg -pnm f > ref.ppm", 0, "colours shown as stored"}),
    caseName);

// A file cut short whose profile is damaged too: the one message says it
// is cut short, which is why the picture is not all there.
TEST_F(PictureTest, DamageIsToldOverADamagedProfile) {
    ASSERT_TRUE(run("T profile p3 p.icc && head -c 300 p.icc > cut.icc && "
                    "T tagged webp cut.icc a && head -c 900 a > f"));
    read("f");
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    EXPECT_NE(output.find("the file ends before the picture does"), std::string::npos) << output;
}

// --- Orientation: the same picture stored turned eight ways, shown upright ---

struct TurnCase {
    const char *name;
    int tolerance; // JPEG's loss
};

class Orientations : public PictureTest, public ::testing::WithParamInterface<TurnCase> {};

// Sides of odd and of even length: a mirror has a middle column or none.
TEST_P(Orientations, AllShowThePictureUpright) {
    ASSERT_TRUE(run("convert src.png -crop 60x40+0+0 even.png && convert even.png even.ppm"));
    for (const std::string picture : {"src", "even"}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(picture + ", orientation " + std::to_string(orientation));
            ASSERT_TRUE(run("T turned " + std::string(GetParam().name) + " " +
                            std::to_string(orientation) + " " + picture + ".png f"));
            read("f");
            EXPECT_EQ(output, "");
            EXPECT_TRUE(matches(picture + ".ppm", GetParam().tolerance));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Picture, Orientations,
                         ::testing::Values(TurnCase{"jpeg", 4}, TurnCase{"png", 0},
                                           TurnCase{"webp", 0}, TurnCase{"tiff", 0}),
                         caseName);

// --- Pictures larger than shown: averaged down as they are decoded ----------

struct FitCase {
    const char *name;
    const char *make;    // writes the file f
    const char *oracle;  // writes ref.ppm, the picture f at the size it is shown at
    int32_t largestSide; // as the viewer asks for
    PictureSize upright; // the size the file gives, turned upright
    int tolerance;
    const char *note = ""; // in the BMP reader's one note about the file
};

class LargePictures : public PictureTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(LargePictures, ShrinkEachSideByAveraging) {
    ASSERT_TRUE(run(GetParam().make)) << GetParam().make;
    ASSERT_TRUE(run(GetParam().oracle)) << GetParam().oracle;
    read("f", GetParam().largestSide);
    const std::string note = GetParam().note;
    EXPECT_TRUE(note.empty() ? output.empty() : output.find(note) != std::string::npos) << output;
    EXPECT_EQ(upright.width, GetParam().upright.width);
    EXPECT_EQ(upright.height, GetParam().upright.height);
    EXPECT_TRUE(matches("ref.ppm", GetParam().tolerance));
}

// busy.png (160 x 120 noise) shown at 40 x 40, by the file's whole
// picture as PIL shows it, averaged as the viewer averages.
const char *const kShrunk = "T over f a.ppm && T shrink a.ppm 40 40 ref.ppm";

INSTANTIATE_TEST_SUITE_P(
    Picture, LargePictures,
    ::testing::Values(
        FitCase{"PngRows",
                "convert busy.png -crop 157x119+0+0 +repage png24:f",
                kShrunk,
                40,
                {157, 119},
                0},
        FitCase{
            "PngRowsPortrait", "convert busy.png -rotate 90 png24:f", kShrunk, 40, {120, 160}, 0},
        FitCase{"PngRowsWithAlpha",
                "convert src_alpha.png -scale 300% png32:f",
                kShrunk,
                40,
                {183, 123},
                0},
        FitCase{"PngInterlacedWithAlpha",
                "convert src_alpha.png -scale 300% -interlace PNG png32:f",
                kShrunk,
                40,
                {183, 123},
                0},
        FitCase{"PngInterlacedPortrait",
                "convert busy.png -rotate 90 -interlace PNG png24:f",
                kShrunk,
                40,
                {120, 160},
                0},
        FitCase{"BmpRows",
                "convert busy.png -crop 157x119+0+0 +repage bmp3:f",
                kShrunk,
                40,
                {157, 119},
                0},
        FitCase{"BmpRle8Portrait",
                "convert busy.png -rotate 90 -colors 200 -compress RLE bmp3:f",
                kShrunk,
                40,
                {120, 160},
                0,
                "is not 24: 8"},
        // Small enough to be shown as it is.
        FitCase{"BmpAsItIs",
                "convert busy.png bmp3:f",
                "cp busy.png a.png && T over a.png ref.ppm",
                160,
                {160, 120},
                0},
        FitCase{"TiffBandsPortrait",
                "convert busy.png -rotate 90 -scale 1250% tiff:f", // PIL rounds its own way
                "T over f a.ppm && T reduce a.ppm 3 4 ref.ppm",
                500,
                {1500, 2000},
                1},
        FitCase{"TiffTiledBands",
                "convert busy.png -scale 1250% -define tiff:tile-geometry=128x128 tiff:f",
                "T over f a.ppm && T reduce a.ppm 4 3 ref.ppm",
                500,
                {2000, 1500},
                1},
        FitCase{"GifUneven",
                "convert busy.png -crop 157x119+0+0 +repage gif:f",
                kShrunk,
                40,
                {157, 119},
                0},
        FitCase{"GifInterlacedPortrait",
                "convert busy.png -rotate 90 -interlace GIF gif:f",
                kShrunk,
                40,
                {120, 160},
                0},
        // libwebp averages while it decodes, with its own rounding; a lossy picture
        // as Y, U and V, before they become RGB.
        FitCase{"WebpLossless", "cwebp -quiet -lossless busy.png -o f", kShrunk, 40, {160, 120}, 1},
        FitCase{"WebpLossyPortrait",
                "convert busy.png -rotate 90 a.png && cwebp -quiet a.png -o f",
                kShrunk,
                40,
                {120, 160},
                8},
        FitCase{"HeicPortrait",
                "convert busy.png -rotate 90 a.png && heif-enc a.png -o f",
                "heif-convert f a.png && T shrink a.png 40 40 ref.ppm",
                40,
                {120, 160},
                0},
        // Stored turned a quarter: shrunk as stored, then turned.
        FitCase{"PngTurnedByExif", "T turned png 6 busy.png f", kShrunk, 40, {160, 120}, 0},
        // Noise made 638 x 478, decoded at 1/4 (160 x 120, rounded up), the smallest
        // scale still at least 100 x 100, then averaged.
        FitCase{"JpegQuarterWhileDecoding",
                "convert busy.png -scale 400% -crop 638x478+0+0 ppm:- | cjpeg -sample 1x1 > f",
                "djpeg -scale 1/4 -pnm f > a.ppm && T shrink a.ppm 100 100 ref.ppm",
                100,
                {638, 478},
                0},
        // Stored 120 x 160 and turned: at 1/2 (60 x 80), averaged, then turned.
        FitCase{"JpegTurnedByExif",
                "T turned jpeg 6 busy.png f",
                "djpeg -scale 1/2 -pnm f > a.ppm && T shrink a.ppm 40 40 ref.ppm 6",
                40,
                {160, 120},
                0},
        // Averaged by libjxl's threads, each into sums of its own.
        FitCase{"JpegXlWhileDecoding",
                "cjxl -d 0 busy.png f",
                "djxl f a.png && T over a.png a.ppm && T shrink a.ppm 40 40 ref.ppm",
                40,
                {160, 120},
                0},
        FitCase{"JpegXlWithAlphaWhileDecoding",
                "convert src_alpha.png -scale 300% png32:a.png && cjxl -d 0 a.png f",
                "djxl f b.png && T over b.png b.ppm && T shrink b.ppm 40 40 ref.ppm",
                40,
                {183, 123},
                0},
        // 640 x 480 at the second level down (160 x 120), then averaged.
        FitCase{
            "Jpeg2000AtALowerLevel",
            "convert busy.png -scale 400% a.ppm && opj_compress -i a.ppm -o a.jp2 && mv a.jp2 f",
            "cp f a.jp2 && opj_decompress -i a.jp2 -r 2 -o b.ppm && T shrink b.ppm 100 100 ref.ppm",
            100,
            {640, 480},
            0},
        // Drawn at the shown size, its longest side the largest.
        FitCase{"SvgDrawnAtTheShownSize",
                "T svg f",
                "rsvg-convert -b black -w 60 -h 40 a.svg -o b.png && T over b.png ref.ppm",
                60,
                {120, 80},
                0},
        // Its size a vector picture's, far past what an int holds.
        FitCase{"SvgFarWiderThanAnIntHolds",
                "printf '<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"3000000000\" "
                "height=\"1000000000\" viewBox=\"0 0 30 10\"><rect width=\"15\" height=\"10\" "
                "fill=\"#c04020\"/></svg>' > f",
                "rsvg-convert -b black -w 60 -h 20 f -o b.png && T over b.png ref.ppm",
                60,
                {2147483647, 1000000000},
                0},
        // LibRaw halves only mosaics: whole RGB pixels come out whole.
        FitCase{"LinearRawAtItsOwnSize",
                "convert busy.png -scale 400% a.png && T dng a.png f linear",
                "cp f a.dng && dcraw_emu -w a.dng && T shrink a.dng.ppm 100 100 ref.ppm",
                100,
                {640, 480},
                0},
        FitCase{"RawDevelopedAtHalfSize",
                "convert busy.png -scale 400% a.png && T dng a.png f",
                "cp f a.dng && dcraw_emu -w -h a.dng && T shrink a.dng.ppm 100 100 ref.ppm",
                100,
                {640, 480},
                0}),
    caseName);

// A picture far larger than shown is averaged as it is decoded: the
// child's peak memory, beyond what it shares with the test at its start,
// is a small part of the whole picture's 286 MiB.
TEST_F(PictureTest, HugePngIsNeverHeldWhole) {
    ASSERT_TRUE(run("T flatpng 10000 10000 f"));
    const long shared = memoryKiB("self", "VmRSS:");
    read("f", 404);
    EXPECT_EQ(output, "");
    EXPECT_EQ(upright.width, 10000);
    ASSERT_TRUE(run("convert -size 404x404 xc:'rgb(200,100,50)' -depth 8 ppm:ref.ppm"));
    EXPECT_TRUE(matches("ref.ppm", 0));
    EXPECT_LT(peakKiB - shared, 48 * 1024) << "KiB more at the peak";
}

// --- Tiny files claiming pictures near the limit: bounded work ---------------

struct HostileCase {
    const char *name;   // the kind picture_tools.py makes
    const char *reason; // after "ERROR: readPicture - PATH: "; empty: shown
    bool bounded;       // by a bound of its own, not only the child's address space
};

class HostileFiles : public PictureTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFiles, CostLittleMemory) {
#ifdef UNDER_ASAN
    if (!GetParam().bounded) {
        GTEST_SKIP() << "no bound on the child's address space under AddressSanitizer";
    }
#endif
    ASSERT_TRUE(run(std::string("T hostile ") + GetParam().name + " f"));
    const long shared = memoryKiB("self", "VmRSS:");
    read("f", 404);
    const std::string reason = GetParam().reason;
    EXPECT_EQ(output,
              reason.empty() ? "" : "ERROR: readPicture - " + directory + "/f: " + reason + "\n");
    EXPECT_EQ(image.data != nullptr, reason.empty());
    EXPECT_LT(peakKiB - shared, (GetParam().bounded ? 128 : 1024) * 1024) << "KiB more at the peak";
}

INSTANTIATE_TEST_SUITE_P(
    Picture, HostileFiles,
    ::testing::Values(
        HostileCase{"jpeg3", "its scans need more than the 512 MB of working memory allowed", true},
        HostileCase{"jpeg4", "its scans need more than the 512 MB of working memory allowed", true},
        HostileCase{"webpanim", "", true}, HostileCase{"gif", "", true},
        HostileCase{"pngalpha", "Not enough image data", true},
        HostileCase{"heifmany", "5000 images in one file are more than the 2048 allowed", true},
        HostileCase{"webpflat", "not enough memory to decode it", false},
        HostileCase{"tiff", "not enough memory for a band of rows", false}),
    caseName);

// --- Files that would make the viewer work for minutes: refused at once ------

struct RefusedCase {
    const char *name;
    const char *make;   // writes the file f
    const char *reason; // after "ERROR: readPicture - PATH: "
};

class RefusedFiles : public PictureTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedFiles, GiveOneMessageAndNoPicture) {
    ASSERT_TRUE(run(GetParam().make));
    read("f", 404);
    EXPECT_EQ(output,
              "ERROR: readPicture - " + directory + "/f: " + std::string(GetParam().reason) + "\n");
    EXPECT_EQ(image.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Picture, RefusedFiles,
    ::testing::Values(
        // TurboJPEG stops after 500 scans, each of which could take a pass
        // over the whole picture: not shown half-decoded.
        RefusedCase{"JpegWithMoreScansThanAllowed",
                    "cjpeg -progressive src.ppm > a && T manyscans a f",
                    "Progressive JPEG image has more than 500 scans"},
        // Every stored pixel would be decoded, however small it is shown.
        RefusedCase{"JpegClaimingMorePixelsThanAllowed",
                    "cjpeg src.ppm > a && T claims 60000 60000 a f",
                    "60000x60000 pixels is more than a picture may have (2 GiB of RGB)"},
        // Files no reader takes: what they are, where their first bytes say.
        RefusedCase{"Pdf", "printf '%%PDF-1.4\\n%%\\342\\343\\n1 0 obj' > f",
                    "not a picture this viewer reads: it is a PDF document"},
        RefusedCase{"Zip", "python3 -m zipfile -c a.zip src.png && mv a.zip f",
                    "not a picture this viewer reads: it is a ZIP archive"},
        RefusedCase{"Video", "printf '\\000\\000\\000\\030ftypisom\\000\\000\\002\\000' > f",
                    "not a picture this viewer reads: it is a video"},
        RefusedCase{"Text", "echo 'Dear diary,' > f",
                    "not a picture this viewer reads: it is a text file"},
        RefusedCase{"Empty", ": > f", "not a picture this viewer reads: the file is empty"},
        RefusedCase{"Unknown", "head -c 100 /dev/zero > f", "not a picture this viewer reads"},
        RefusedCase{"Missing", "true", "No such file or directory"},
        RefusedCase{"Folder", "mkdir f", "Is a directory"}),
    caseName);

// --- Moving pictures: every frame, as another tool composes them -------------

struct MotionCase {
    const char *name;
    const char *make;   // writes the file f
    const char *oracle; // its frames, composed over black, as ref-0.ppm, ref-1.ppm, ...
    const char *delays; // each frame's, in ms, as shown
    uint32_t plays;
    const char *warning = ""; // in the one message a damaged file gives
    int tolerance = 1;        // 2 where the oracle converts colours
};

// Frames of sizes, places, transparency, disposal and loops a browser
// knows: a navy screen; a yellow disc, then cleared; red, then given
// back; lime; each over what the one before left.
// (Each frame's delay in hundredths of a second, as ImageMagick takes them.)
#define DISPOSALS(first, second, third, fourth)                                                    \
    "convert -delay " first " -dispose none -size 40x30 xc:navy -delay " second                    \
    " -dispose background -page +5+5 \\( -size 12x12 xc:none -fill yellow "                        \
    "-draw 'circle 6,6 6,1' \\) -delay " third " -dispose previous -page +20+10 -size "            \
    "10x10 xc:red -delay " fourth " -dispose none -page +2+2 -size 8x8 xc:lime -loop 3 gif:a.gif"
const char *const kCoalesced =
    "convert a.gif -coalesce -background black -alpha remove -depth 8 +adjoin ref-%d.ppm";

class MovingPictures : public PictureTest, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(MovingPictures, FramesComposedAsTheOtherToolComposesThem) {
    ASSERT_TRUE(run(GetParam().make)) << GetParam().make;
    ASSERT_TRUE(run(GetParam().oracle)) << GetParam().oracle;
    PictureReading reading = {};
    std::string problem;
    ASSERT_TRUE(startReading((directory + "/f").c_str(), 0, &reading, &problem, readPicture, 1))
        << problem;
    finishReading(&reading, &image, &output);
    const std::string warning = GetParam().warning;
    EXPECT_TRUE(warning.empty() ? output.empty() : output.find(warning) != std::string::npos)
        << output;
    std::string delays;
    int32_t frames = 0;
    while (access((directory + "/ref-" + std::to_string(frames) + ".ppm").c_str(), F_OK) == 0) {
        ++frames;
    }
    ASSERT_EQ(reading.frameCount, frames);
    for (int32_t i = 0; i < reading.frameCount; ++i) {
        const Picture frame = readingFrame(reading, i);
        const std::string name = "ref-" + std::to_string(i) + ".ppm";
        EXPECT_TRUE(pictureMatches(frame, name, GetParam().tolerance)) << "frame " << i;
        if (HasFailure()) {
            keep(frame, "read-" + std::to_string(i) + ".ppm");
        }
        delays += (i > 0 ? " " : "") + std::to_string(readingFrameDelay(reading, i));
    }
    EXPECT_EQ(delays, GetParam().delays);
    EXPECT_EQ(reading.plays, GetParam().plays);
    stopReading(&reading);
}

// A hostile animation of 70,000 frames, each cheap: the most frames kept
// play, with one message.
TEST_F(PictureTest, MovingPictureKeepsAtMostSoManyFramesAndSaysSo) {
    ASSERT_TRUE(run("T manyframes 70000 f"));
    PictureReading reading = {};
    std::string problem;
    ASSERT_TRUE(startReading((directory + "/f").c_str(), 0, &reading, &problem, readPicture, 1))
        << problem;
    finishReading(&reading, &image, &output);
    EXPECT_EQ(reading.frameCount, kMostFrames);
    EXPECT_NE(output.find("only the first 65536 of its 70000 frames are shown"), std::string::npos)
        << output;
    EXPECT_EQ(readingFrame(reading, kMostFrames - 2).data[0], 255); // white and black in turn
    EXPECT_EQ(readingFrame(reading, kMostFrames - 1).data[0], 0);
    stopReading(&reading);
}

INSTANTIATE_TEST_SUITE_P(
    Picture, MovingPictures,
    ::testing::Values(
        // ImageMagick's three plays are two more after the first in the
        // file, as browsers take it; 10 ms and 0 are shown for 100, as
        // browsers show them.
        MotionCase{"GifDisposals", DISPOSALS("20", "1", "0", "50") " && cp a.gif f", kCoalesced,
                   "200 100 100 500", 3},
        MotionCase{"GifInterlacedWithItsOwnColours",
                   "convert src.ppm -interlace GIF gif:b && T localtable b c && "
                   "convert -delay 7 c \\( src.ppm -negate \\) -loop 0 gif:f && cp f a.gif",
                   kCoalesced, "70 70", 0},
        MotionCase{"GifCutInItsThirdFrame",
                   "convert -delay 10 busy.png \\( busy.png -negate \\) \\( busy.png -flip \\) "
                   "gif:a.gif && head -c $(( $(stat -c %s a.gif) * 5 / 6 )) a.gif > f",
                   "convert a.gif -coalesce -depth 8 +adjoin ref-%d.ppm && rm ref-2.ppm", "100 100",
                   0, "ends before"},
        MotionCase{"ApngBlendsAndDisposals", "T apngframes f", "T apngcomposed f",
                   "100 200 300 400 500", 3},
        MotionCase{"ApngWhoseDefaultImageIsNoFrame", "T apngframes f default", "T apngcomposed f",
                   "100 200 300 400", 3},
        // Each frame's colours as its Display P3 profile means them, by PIL's ImageCms.
        MotionCase{"ApngWithAProfile", "T profile p3 p.icc && T apngframes f plain p.icc",
                   "T apngcomposed f && for i in 0 1 2 3 4; do T insrgb ref-$i.ppm ref-$i.ppm "
                   "p.icc; done",
                   "100 200 300 400 500", 3, "", 2},
        MotionCase{"WebpFromAGif", DISPOSALS("20", "1", "0", "50") " && gif2webp -quiet a.gif -o f",
                   kCoalesced, "200 100 100 500", 3},
        // (cjxl makes a frame of no delay a layer of the next, and keeps
        // no loop count; djxl writes the frames as an APNG.)
        MotionCase{"JpegXlFromAGif", DISPOSALS("20", "3", "4", "50") " && cjxl -d 0 a.gif f",
                   "djxl f d.png && T apngcomposed d.png", "200 30 40 500", 0},
        // (libavif tells no loop count: a sequence plays for ever.)
        MotionCase{"AvifSequence",
                   "convert src.png -negate n.png && convert src.png -flip l.png && avifenc -l "
                   "--timescale 100 --duration 20 src.png --duration 7 n.png l.png -o f.avif && "
                   "mv f.avif f",
                   "for i in 0 1 2; do avifdec --index $i f r.png && T over r.png ref-$i.ppm; done",
                   "200 70 70", 0}),
    [](const ::testing::TestParamInfo<MotionCase> &info) { return info.param.name; });

// --- Cut short or damaged: one message, and a picture or none; no crash ------

struct DamageCase {
    const char *name;
    const char *make; // f, from busy.png
    bool bottomBlack; // cut at two thirds, a picture decoded top to bottom ends in black
};

class DamagedFiles : public PictureTest, public ::testing::WithParamInterface<DamageCase> {
  protected:
    // Reads the file with `size` of its bytes and the byte at `flipped` (if
    // inside) inverted; one line of output or, for a flip, none.
    void readDamaged(const Bytes &file, size_t size, size_t flipped) {
        SCOPED_TRACE(std::to_string(size) + " bytes, byte " + std::to_string(flipped) + " flipped");
        Bytes damaged(file.begin(), file.begin() + size);
        if (flipped < size) {
            damaged[flipped] = static_cast<unsigned char>(~damaged[flipped]);
        }
        ASSERT_TRUE(writeFile((directory + "/damaged").c_str(), damaged));
        read("damaged");
        const size_t lines = std::count(output.begin(), output.end(), '\n');
        EXPECT_TRUE(lines == 1 || (lines == 0 && size == file.size())) << output;
        EXPECT_EQ(output.rfind("ERROR: readPicture - ", 0), lines == 0 ? std::string::npos : 0)
            << output;
        EXPECT_EQ(image.data != nullptr, image.width > 0 && image.height > 0);
    }

    bool bottomRowIsBlack() const {
        const size_t rowBytes = static_cast<size_t>(image.width) * 3;
        return image.data != nullptr && std::all_of(image.data, image.data + rowBytes,
                                                    [](unsigned char c) { return c == 0; });
    }
};

TEST_P(DamagedFiles, GiveOneMessageAndWhatCouldBeDecoded) {
    ASSERT_TRUE(run(GetParam().make));
    const Bytes file = readBytes(directory + "/f");
    ASSERT_GT(file.size(), 100u);
    for (const size_t size : {size_t{20}, file.size() / 3, file.size() * 2 / 3}) {
        readDamaged(file, size, size);
    }
    if (GetParam().bottomBlack) {
        EXPECT_TRUE(bottomRowIsBlack()) << "what the file no longer has is not black";
    }
    for (const size_t flipped : {file.size() / 4, file.size() / 2, file.size() * 3 / 4}) {
        readDamaged(file, file.size(), flipped);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Picture, DamagedFiles,
    ::testing::Values(
        DamageCase{"Jpeg", "convert busy.png jpg:f", true},
        DamageCase{"ProgressiveJpeg", "convert busy.png -interlace JPEG jpg:f", false},
        DamageCase{"Png", "cp busy.png f", true}, DamageCase{"Gif", "convert busy.png gif:f", true},
        DamageCase{"WebpLossy", "cwebp busy.png -o f", true},
        DamageCase{"WebpLossless", "cwebp -lossless busy.png -o f", true},
        // ImageMagick writes the TIFF directory last: cut, nothing is left.
        DamageCase{"Tiff", "convert busy.png tiff:f", false},
        DamageCase{"Heic", "heif-enc busy.png -o f", false},
        DamageCase{"Avif", "heif-enc -A busy.png -o f", false},
        DamageCase{"JpegXl", "cjxl busy.png f", false},
        DamageCase{"Jpeg2000", "convert busy.png jp2:f", false},
        DamageCase{"Svg", "T svg f", false}, DamageCase{"Dng", "T dng busy.png f", false},
        DamageCase{"Exr", "T linear exr busy.png f", true},
        DamageCase{"Ico", "convert busy.png ico:f", false},
        // qoi.h repeats the last pixel where the data ends.
        DamageCase{"Qoi", "qoiconv busy.png a.qoi && mv a.qoi f", false},
        DamageCase{"Radiance", "convert busy.png hdr:f", true},
        DamageCase{"Ppm", "convert busy.png ppm:f", true},
        DamageCase{"Pam", "convert busy.png pam:f", true},
        DamageCase{"Farbfeld", "T farbfeld busy.png f", true},
        DamageCase{"Xpm", "convert busy.png -colors 64 xpm:f", true},
        DamageCase{"Xbm", "convert busy.png xbm:f", true},
        DamageCase{"PgmPlain", "convert busy.png -compress none pgm:f", true},
        DamageCase{"Pfm", "T linear pfm busy.png f", false}, // rows bottom first
        DamageCase{"Tga", "T tga busy.png f rle", false}),
    caseName);

} // namespace
