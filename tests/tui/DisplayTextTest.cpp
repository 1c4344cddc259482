// Names as the terminal browser shows them: escaped, and cut to the cells
// they may take.
#include <gtest/gtest.h>

#include <clocale>

#include "support/ParamName.h"
#include "tui/DisplayText.h"

namespace {

class DisplayTextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
};

TEST_F(DisplayTextTest, EscapesWhatCouldDriveTheTerminal) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {"plain name.txt", "plain name.txt"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"esc\x1b[2Jx", "esc\\x1b[2Jx"},
        {"line\nbreak\ttab", "line\\x0abreak\\x09tab"},
        {"del\x7f", "del\\x7f"},
        {"c1\xC2\x9b", "c1\\x9b"},            // U+009B, the one-byte CSI
        {"bad\xff\xfe", "bad\uFFFD\uFFFD"},   // no UTF-8 at all
        {"cut\xE2\x82", "cut\uFFFD\uFFFD"},   // a sequence cut short
        {"over\xC0\xAF", "over\uFFFD\uFFFD"}, // an overlong "/"
        {"back\\slash", "back\\\\slash"},     // so an escape cannot be forged
        {"\xE2\x80\xAE"
         "rtl",
         "\\u202ertl"}, // would show what follows reversed
        {"a\xE2\x80\xA8"
         "b",
         "a\uFFFDb"}, // the line separator: no width
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayName(c.name), c.shown) << paramName(c.name);
}

TEST_F(DisplayTextTest, CutsToCellsCountingWideCharacters) {
    struct Case {
        std::string text;
        size_t cells;
        std::string fromStart, fromEnd;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef", "abcdef"},
        {"abcdef", 4, "abc\u2026", "\u2026def"},
        {"abcdef", 1, "\u2026", "\u2026"},
        {"abcdef", 0, "", ""},
        // Two cells each: a wide character is never cut in half.
        {"\u65E5\u672C\u8A9E", 6, "\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"},
        {"\u65E5\u672C\u8A9E", 4, "\u65E5\u2026", "\u2026\u8A9E"},
        {"\u65E5\u672C\u8A9E", 5, "\u65E5\u672C\u2026", "\u2026\u672C\u8A9E"},
        // A combining accent takes no cell of its own.
        {"e\u0301e\u0301e\u0301", 3, "e\u0301e\u0301e\u0301", "e\u0301e\u0301e\u0301"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitCells(c.text, c.cells), c.fromStart) << c.text << " in " << c.cells;
        EXPECT_EQ(fitCellsFromEnd(c.text, c.cells), c.fromEnd) << c.text << " in " << c.cells;
        EXPECT_LE(cellWidth(fitCells(c.text, c.cells)), c.cells);
    }
    EXPECT_EQ(cellWidth("\u65E5\u672C"), 4u);
    EXPECT_EQ(fitCells("abcdef", 4, false), "abc~");
}

TEST_F(DisplayTextTest, WrapsAtSpacesWithinTheCells) {
    struct Case {
        std::string text;
        size_t cells;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"short", 10, {"short"}},
        {"Its data, 1.2 GB, is removed too.", 12, {"Its data,", "1.2 GB, is", "removed too."}},
        {"averyveryverylongword end", 8, {"averyver", "yverylon", "gword", "end"}},
        {"\u65E5\u672C\u8A9E \u65E5\u672C", 6, {"\u65E5\u672C\u8A9E", "\u65E5\u672C"}},
        {"", 5, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wrapCells(c.text, c.cells), c.lines) << c.text;
        for (const std::string& l : wrapCells(c.text, c.cells))
            EXPECT_LE(cellWidth(l), c.cells) << l;
    }
}

} // namespace
