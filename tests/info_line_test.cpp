// The information line's texts from what is known of a picture, and its
// drawing: names and messages shown as safe text, the first message line
// alone, and the facts kept in view however long the name.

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

// Columns of the image with text in them: pixels lighter than the bar.
std::vector<bool> columnsWithText(const InfoImage &image) {
    std::vector<bool> columns(image.width, false);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t pixel = image.pixels[static_cast<size_t>(y) * image.width + x];
            columns[x] = columns[x] || ((pixel >> 8) & 255) > 128; // green
        }
    }
    return columns;
}

TEST(InfoLine, KeepsTheFactsInViewAndAddsALineForAMessage) {
    const std::string longName(400, 'W');
    InfoImage plain = {};
    InfoImage named = {};
    InfoImage withMessage = {};
    std::string problem;
    ASSERT_TRUE(drawInfoLine({"a.png", "1 / 2   64 × 48   PNG", ""}, 800, &plain, &problem))
        << problem;
    ASSERT_TRUE(drawInfoLine({longName, "1 / 2   64 × 48   PNG", ""}, 800, &named, &problem));
    ASSERT_TRUE(
        drawInfoLine({"a.png", "1 / 2", "ERROR: it is damaged"}, 800, &withMessage, &problem));
    EXPECT_EQ(plain.width, 800);
    EXPECT_GT(plain.height, 10);
    EXPECT_GT(withMessage.height, plain.height * 3 / 2) << "no second line for the message";
    // The facts stand at the right, the same, however long the name.
    const std::vector<bool> alone = columnsWithText(plain);
    const std::vector<bool> beside = columnsWithText(named);
    EXPECT_TRUE(std::equal(alone.begin() + 630, alone.end(), beside.begin() + 630));
    EXPECT_TRUE(std::count(alone.begin() + 700, alone.end(), true) > 10);
    // The long name is cut short before them.
    EXPECT_TRUE(std::count(beside.begin(), beside.begin() + 500, true) > 100);
}

} // namespace
