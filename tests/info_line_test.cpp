// The information line's texts from what is known of a picture (names and
// messages as safe text, the first message line alone), and the facts kept
// in view however long the name.

#include "info_line.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct DescribeCase {
    const char *name;
    InfoFacts facts;
    InfoTexts texts;
};

class Describing : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(Describing, GivesTheLinesTexts) {
    const InfoTexts texts = describePicture(GetParam().facts);
    EXPECT_EQ(texts.name, GetParam().texts.name);
    EXPECT_EQ(texts.facts, GetParam().texts.facts);
    EXPECT_EQ(texts.message, GetParam().texts.message);
}

INSTANTIATE_TEST_SUITE_P(
    InfoLine, Describing,
    ::testing::Values(
        DescribeCase{"NameWithoutItsFolder",
                     {"/home/me/Pictures/IMG_0012.JPG", 12, 41, 4032, 3024, "JPEG", ""},
                     {"IMG_0012.JPG", "12 / 41   4032 × 3024   JPEG", ""}},
        DescribeCase{"NothingKnownYet", {"b.png", 2, 3, 0, 0, nullptr, ""}, {"b.png", "2 / 3", ""}},
        DescribeCase{"OneMessage",
                     {"c.gif", 1, 1, 0, 0, "GIF", "ERROR: readPicture - c.gif: damaged\n"},
                     {"c.gif", "1 / 1   GIF", "ERROR: readPicture - c.gif: damaged"}},
        DescribeCase{"MoreMessagesThanOne",
                     {"d.jpg", 1, 1, 8, 8, "JPEG", "first\nsecond\n"},
                     {"d.jpg", "1 / 1   8 × 8   JPEG", "first …"}},
        // A name is shown as the characters it has, never as what they do.
        DescribeCase{"NameWithControlsAndNoUtf8",
                     {"dir/a\x1b[31mb\xff\xe2\x80\xae.png", 1, 1, 0, 0, nullptr, ""},
                     {"a?[31mb\\xFF?.png", "1 / 1", ""}},
        DescribeCase{"MessageWithControls",
                     {"e.bmp", 1, 1, 0, 0, "BMP", "bad\x07 <b>bold</b>\n"},
                     {"e.bmp", "1 / 1   BMP", "bad? <b>bold</b>"}}),
    [](const ::testing::TestParamInfo<DescribeCase> &info) { return info.param.name; });

// Columns with text in them: pixels lighter than the bar.
std::vector<bool> textColumns(const InfoTexts &texts) {
    InfoImage image = {};
    std::string problem;
    EXPECT_TRUE(drawInfoLine(texts, 800, &image, &problem)) << problem;
    std::vector<bool> columns(image.width, false);
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        columns[i % image.width] = columns[i % image.width] || (image.pixels[i] >> 8 & 255) > 128;
    }
    return columns;
}

// However long the name, it is cut short before the facts, which stand
// at the right as they do beside a short one.
TEST(InfoLine, KeepsTheFactsInView) {
    const std::vector<bool> alone = textColumns({"a.png", "1 / 2   64 × 48   PNG", ""});
    const std::vector<bool> beside =
        textColumns({std::string(400, 'W'), "1 / 2   64 × 48   PNG", ""});
    ASSERT_EQ(alone.size(), 800u);
    EXPECT_TRUE(std::equal(alone.begin() + 630, alone.end(), beside.begin() + 630));
    EXPECT_GT(std::count(alone.begin() + 700, alone.end(), true), 10);
}

} // namespace
