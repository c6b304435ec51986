// The order pictures are stepped through, and which files of a folder count.

#include "bmp_writer.h"
#include "picture.h"
#include "picture_list.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One ordering case: the names already in the order the test expects, which every shuffle must
// sort back to.
struct OrderCase {
    const char *name;
    std::vector<std::string> sorted; // as a file manager lists them
};

class NaturalOrder : public ::testing::TestWithParam<OrderCase> {};

// Every shuffle sorts back to the same list, and no name comes before itself.
TEST_P(NaturalOrder, SortsAsAFileManagerDoes) {
    // The generator is seeded with 7, so every run makes the same twenty shuffles and a failure
    // repeats.
    std::vector<std::string> names = GetParam().sorted;
    std::mt19937 random(7);
    for (int shuffle = 0; shuffle < 20; ++shuffle) {
        std::shuffle(names.begin(), names.end(), random);
        std::sort(names.begin(), names.end(), comesBefore);
        EXPECT_EQ(names, GetParam().sorted);
    }
    // std::sort needs a strict ordering, so a name must never come before itself; otherwise the
    // sort's behaviour is undefined.
    for (const std::string &name : names) {
        EXPECT_FALSE(comesBefore(name, name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, NaturalOrder,
    ::testing::Values(
        OrderCase{"DigitsByValue", {"img2.jpg", "img10.jpg", "img100.jpg"}},
        OrderCase{"CaseAside", {"apple.png", "Banana.png", "cherry.png", "DATE.png"}},
        OrderCase{"SeveralNumbers", {"2026-1-9.jpg", "2026-1-10.jpg", "2026-2-1.jpg"}},
        OrderCase{"PrefixFirst", {"a.jpg", "a1.jpg", "ab.jpg"}},
        OrderCase{"LongerThanAnyInteger",
                  {"a99999999999999999999999.jpg", "a100000000000000000000000.jpg"}},
        // Equal but for case or leading zeros: byte order, so the sort is stable.
        OrderCase{"TiesInByteOrder", {"IMG1.jpg", "img01.jpg", "img1.jpg", "img2.jpg"}},
        OrderCase{"Utf8Names", {"b.jpg", "\xC3\xA9t\xC3\xA9.jpg", "\xE6\x98\xA5.jpg"}}),
    caseName);

class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pattern is a writable array because mkdtemp replaces the Xs in place.
        char pattern[] = "/tmp/picture_list_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The folder and everything made in it are removed after each test, passed or failed.
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // Each file holds the single byte 'x': listing goes by the name's ending, not by what the file
    // holds.
    void make(const std::string &name) {
        ASSERT_TRUE(writeFile((folder + "/" + name).c_str(), {'x'}));
    }
    std::string folder;
};

// Regular files and links to them, by their names' endings; not hidden
// files, folders, pipes or broken links.
TEST_F(Listing, TakesThePicturesOfAFolder) {
    // Endings are matched whatever their case (b10.PNG); notes.txt, noending, a hidden name and
    // photo.jpg.part must all be left out.
    for (const char *name : {"b10.PNG", "b9.jpeg", "a.webp", "c.heic", "d.tiff", "e.bmp",
                             "notes.txt", "noending", ".hidden.jpg", "photo.jpg.part"}) {
        make(name);
    }
    // A folder, a pipe and a broken link carry picture endings, so only the kind of file can keep
    // them out; link.gif points at a regular file and is listed under its own name.
    ASSERT_EQ(mkdir((folder + "/folder.jpg").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((folder + "/pipe.png").c_str(), 0600), 0);
    ASSERT_EQ(symlink("a.webp", (folder + "/link.gif").c_str()), 0);
    ASSERT_EQ(symlink("gone.png", (folder + "/broken.png").c_str()), 0);
    std::vector<std::string> names;
    std::string problem;
    ASSERT_TRUE(listPictures(folder, &names, &problem));
    // Natural order puts b9.jpeg before b10.PNG.
    EXPECT_EQ(names, (std::vector<std::string>{"a.webp", "b9.jpeg", "b10.PNG", "c.heic", "d.tiff",
                                               "e.bmp", "link.gif"}));
    EXPECT_FALSE(listPictures(folder + "/none", &names, &problem));
    // A folder that does not exist fails with the system's text for that error as the problem.
    EXPECT_EQ(problem, "No such file or directory");
}

// shown is the index in paths of the picture shown first; messages is the exact text expected, ""
// for none.
struct ArgumentsCase {
    const char *name;
    std::vector<std::string> arguments; // "@" stands for the folder
    std::vector<std::string> paths;
    size_t shown;
    const char *messages;
};

// Listing's SetUp and TearDown give each argument case a folder of its own.
class Arguments : public Listing, public ::testing::WithParamInterface<ArgumentsCase> {};

TEST_P(Arguments, GiveTheListAskedFor) {
    for (const char *name : {"p1.png", "p2.jpg", "p10.gif", ".p3.png", "sub/q.png"}) {
        // Made again on each pass so sub exists before sub/q.png is written; the failing repeat
        // calls are ignored.
        mkdir((folder + "/sub").c_str(), 0700);
        make(name);
    }
    mkdir((folder + "/empty").c_str(), 0700);
    // Replaces only the first '@' of each name with the folder's path.
    const auto inFolder = [&](std::vector<std::string> names) {
        for (std::string &name : names) {
            const size_t at = name.find('@');
            if (at != std::string::npos) {
                name.replace(at, 1, folder);
            }
        }
        return names;
    };
    std::string messages;
    const PictureList list = listFromArguments(inFolder(GetParam().arguments), &messages);
    EXPECT_EQ(list.paths, inFolder(GetParam().paths));
    EXPECT_EQ(list.shown, GetParam().shown);
    // The expected messages are wrapped in a one-name list so inFolder can put the folder in them.
    EXPECT_EQ(messages, inFolder({GetParam().messages})[0]);
}

// One picture brings in its folder's pictures with it shown: p2.jpg is index 1 of p1, p2, p10. A
// hidden one is added at the front; several arguments keep their order, a missing file included; a
// folder expands to its pictures and an empty one gives a message.
INSTANTIATE_TEST_SUITE_P(
    Names, Arguments,
    ::testing::Values(
        ArgumentsCase{"OnePictureStepsThroughItsFolder",
                      {"@/p2.jpg"},
                      {"@/p1.png", "@/p2.jpg", "@/p10.gif"},
                      1,
                      ""},
        ArgumentsCase{"AHiddenOneIsAmongThem",
                      {"@/.p3.png"},
                      {"@/.p3.png", "@/p1.png", "@/p2.jpg", "@/p10.gif"},
                      0,
                      ""},
        ArgumentsCase{"AFolder", {"@/"}, {"@/p1.png", "@/p2.jpg", "@/p10.gif"}, 0, ""},
        ArgumentsCase{"SeveralInTheirOrder",
                      {"@/p10.gif", "@/gone.png", "@/p1.png"},
                      {"@/p10.gif", "@/gone.png", "@/p1.png"},
                      0,
                      ""},
        ArgumentsCase{"AFolderAmongThem",
                      {"@/p2.jpg", "@/sub", "@/empty"},
                      {"@/p2.jpg", "@/sub/q.png"},
                      0,
                      "ERROR: listPictures - @/empty: holds no pictures this viewer reads\n"},
        ArgumentsCase{"OneMissingAlone", {"@/gone.png"}, {"@/gone.png"}, 0, ""}),
    caseName);

// Every list of formats people read names every format the viewer reads:
// the README's table and its name endings, the manual's FORMATS, and the
// MIME types the desktop entry offers to open.
struct FormatListCase {
    const char *name;
    const char *file; // in the source tree
    // What in the file's text is missing of the format's; empty: nothing.
    std::string (*missing)(const std::string &text, const FormatFacts &format);
};

// The text from the line starting `from` to the next starting `to`.
std::string section(const std::string &text, const char *from, const char *to) {
    // The end is searched for from start + 1 so that a `to` which begins `from` (as "## " begins
    // "## Formats") does not match the starting line itself; with no end, npos - start reaches the
    // end of the text.
    const size_t start = text.find(std::string("\n") + from);
    const size_t end =
        start == std::string::npos ? start : text.find(std::string("\n") + to, start + 1);
    return start == std::string::npos ? "" : text.substr(start, end - start);
}

// "JPEG 2000 (JP2, J2K)" -> "JPEG 2000"; "HEIC, AVIF" -> "HEIC", "AVIF".
std::vector<std::string> nameParts(std::string name) {
    // Splits on ", " up to the end; a name with no comma gives itself alone, and an empty name one
    // empty part.
    name = name.substr(0, name.find(" ("));
    std::vector<std::string> parts;
    for (size_t at = 0; at <= name.size();) {
        const size_t comma = std::min(name.find(", ", at), name.size());
        parts.push_back(name.substr(at, comma - at));
        at = comma + 2;
    }
    return parts;
}

std::string missingFromTable(const std::string &text, const FormatFacts &format) {
    const std::string row = std::string("\n| ") + format.name + " |";
    // The first ending in the list: the text before the second '.', e.g. ".jpg.jpeg" gives
    // "`.jpg`".
    const std::string extension =
        std::string("`") +
        std::string(format.extensions).substr(0, std::string(format.extensions).find('.', 1)) + "`";
    std::string missing;
    // The row must be under the Formats heading, up to the next "## "; the ending may appear
    // anywhere.
    if (section(text, "## Formats", "## ").find(row) == std::string::npos) {
        missing += "a row " + row.substr(1) + " under Formats; ";
    }
    if (text.find(extension) == std::string::npos) {
        missing += "its name ending " + extension;
    }
    return missing;
}

// The manual's headings (.B JPEG, .BR HEIC ", " AVIF) hold every part of the name.
std::string missingFromManual(const std::string &text, const FormatFacts &format) {
    std::set<std::string> headings;
    std::istringstream lines(section(text, ".SH FORMATS", ".SH "));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(".B ", 0) == 0 || line.rfind(".BR ", 0) == 0) {
            // Quotes and any space at the start or after a space are dropped: `HEIC ", " AVIF`
            // becomes "HEIC , AVIF", which splits into "HEIC " and "AVIF".
            std::string plain; // HEIC ", " AVIF -> HEIC, AVIF
            for (const char c : line.substr(line.find(' ') + 1)) {
                plain += c == '"' || (c == ' ' && (plain.empty() || plain.back() == ' '))
                             ? ""
                             : std::string(1, c);
            }
            for (const std::string &part : nameParts(plain)) {
                // Removes the single trailing space left before a comma, as in "HEIC ".
                headings.insert(part.back() == ' ' ? part.substr(0, part.size() - 1) : part);
            }
        }
    }
    std::string missing;
    for (const std::string &part : nameParts(format.name)) {
        // Each part not among the headings is listed, followed by a space, so "" means nothing is
        // missing.
        missing += headings.count(part) != 0 ? "" : part + " ";
    }
    return missing;
}

std::string missingFromDesktopEntry(const std::string &text, const FormatFacts &format) {
    // substr(10) drops "\nMimeType=", and the leading ';' lets the first type be matched as
    // ";type;"; a type counts only with a ';' after it, so the line's last type needs one too.
    const std::string offered = ";" + section(text, "MimeType=", "\n").substr(10);
    std::string missing;
    std::istringstream types(format.mimeTypes);
    for (std::string type; std::getline(types, type, ';');) {
        missing += offered.find(";" + type + ";") == std::string::npos ? type + " " : "";
    }
    return missing;
}

class FormatLists : public ::testing::TestWithParam<FormatListCase> {};

TEST_P(FormatLists, NameEveryFormatRead) {
    // readFile gives empty text for a file it cannot read, which stops the case rather than
    // reporting every format as missing.
    const std::string text = readFile(std::string(SOURCE_DIR) + "/" + GetParam().file);
    ASSERT_FALSE(text.empty()) << GetParam().file;
    size_t count = 0;
    const FormatFacts *formats = pictureFormats(&count);
    // A list shorter than 20 would mean the formats table was not found, not that the documents
    // are complete.
    ASSERT_GE(count, 20u);
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(GetParam().missing(text, formats[i]), "")
            << GetParam().file << " lacks this of " << formats[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Docs, FormatLists,
    ::testing::Values(FormatListCase{"Readme", "README.md", missingFromTable},
                      FormatListCase{"Manual", "docs/sdl_opengl_simple.1.in", missingFromManual},
                      FormatListCase{"DesktopEntry", "assets/sdl_opengl_simple.desktop.in",
                                     missingFromDesktopEntry}),
    [](const ::testing::TestParamInfo<FormatListCase> &info) { return info.param.name; });

} // namespace
