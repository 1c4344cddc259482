#include <gtest/gtest.h>

#include "platform/foundation/PathText.h"

namespace {

TEST(PathTextTest, LastComponentAndParent) {
    struct Case {
        const char* path;
        const char* last;
        const char* parent;
    } cases[] = {
        {"/a/b/c.jpg", "c.jpg", "/a/b"},
        {"/a", "a", "/"},
        {"/", "/", "/"},
        {"/a/b/", "b", "/a"},
        {"a", "a", ""},
        {"a/b", "b", "a"},
        {"", "", ""},
        {"/a//b", "b", "/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(deletingLastPathComponent(c.path), c.parent) << c.path;
    }
}

TEST(PathTextTest, SplitKeepsEmptyPieces) {
    auto pieces = splitPieces("ii  foo  1.0", ' ');
    ASSERT_EQ(pieces.size(), 5u);
    EXPECT_EQ(pieces[2], "foo");
    EXPECT_EQ(pieces[3], "");
    EXPECT_EQ(splitPieces("", '/').size(), 1u);
    EXPECT_EQ(splitPieces("a/", '/').size(), 2u);
}

TEST(PathTextTest, Utf8Validation) {
    EXPECT_TRUE(isUtf8("plain"));
    EXPECT_TRUE(isUtf8("\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"));
    EXPECT_FALSE(isUtf8("\xff"));
    EXPECT_FALSE(isUtf8("\xc3"));             // cut short
    EXPECT_FALSE(isUtf8("\xc0\xaf"));         // overlong
    EXPECT_FALSE(isUtf8("\xed\xa0\x80"));     // surrogate
    EXPECT_FALSE(isUtf8("\xf4\x90\x80\x80")); // beyond U+10FFFF
    EXPECT_TRUE(isAscii("ii  foo"));
    EXPECT_FALSE(isAscii("tool \xe2\x80\x94 binary"));
}

// The check and the repair read UTF-8 the same way: a text passes the check
// exactly when the repair leaves it as it is. The cases sit at the edges of
// each sequence length, after an ASCII run long enough for the fast path.
TEST(PathTextTest, CheckAndRepairAgree) {
    const std::string lead = "0123456789abcdef";
    const char* cases[] = {"\x7f",
                           "\xc2\x80",
                           "\xc1\xbf",
                           "\xdf\xbf",
                           "\xe0\xa0\x80",
                           "\xe0\x9f\xbf",
                           "\xed\x9f\xbf",
                           "\xed\xa0\x80",
                           "\xef\xbf\xbf",
                           "\xf0\x90\x80\x80",
                           "\xf0\x8f\xbf\xbf",
                           "\xf4\x8f\xbf\xbf",
                           "\xf4\x90\x80\x80",
                           "\xf5\x80\x80\x80",
                           "\xe2\x80",
                           "\x80",
                           "\xc3\xa9\xc3"};
    for (const char* c : cases) {
        std::string text = lead + c;
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(isUtf8(text), validUtf8(text) == text);
    }
    EXPECT_EQ(validUtf8(lead + "\xe2\x80!"), lead + "\xef\xbf\xbd\xef\xbf\xbd!");
}

} // namespace
