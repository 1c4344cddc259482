// Random output in place of the package tool's: the listing parsers never
// fail and keep their promises. Meant to run under the sanitizers.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "classify/PackageIndex.h"

namespace {

std::string randomText(std::mt19937& random, size_t length) {
    static const char pieces[] = "/ \n\n+ii-a.\x80\xff\t";
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += random() % 4 ? pieces[random() % (sizeof pieces - 1)] : static_cast<char>(random());
    return s;
}

TEST(PackageListingFuzz, ParsersSurviveRandomOutput) {
    std::mt19937 random(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string output = randomText(random, random() % 400);

        PackageListingParser parser;
        size_t at = 0;
        while (at <= output.size()) {
            size_t end = output.find('\n', at);
            if (end == std::string::npos) end = output.size();
            if (auto name = parser.packageOf(std::string_view(output).substr(at, end - at))) {
                EXPECT_EQ(name->find(' '), std::string::npos);
                for (char c : *name)
                    EXPECT_LT(static_cast<unsigned char>(c), 0x80);
            }
            at = end + 1;
        }

        size_t lists = random() % 6;
        std::string copy = output;
        std::vector<std::pair<size_t, std::string_view>> lines;
        if (!splitFileLists(copy, lists, lines)) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        size_t previous = 0;
        for (const auto& [list, line] : lines) {
            EXPECT_LT(list, lists);
            EXPECT_GE(list, previous);
            previous = list;
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.front(), '/');
            EXPECT_EQ(line.find('\n'), std::string_view::npos);
        }
    }
}

TEST(PackageListingFuzz, ListsSplitAtEmptyLines) {
    std::string output = "/a\n/b\n\npackage diverts others to: /x\n/c\n\n/d";
    std::vector<std::pair<size_t, std::string_view>> lines;
    ASSERT_TRUE(splitFileLists(output, 3, lines));
    std::vector<std::pair<size_t, std::string_view>> expected{{0, "/a"}, {0, "/b"}, {1, "/c"}, {2, "/d"}};
    EXPECT_EQ(lines, expected);
    std::string again = "/a\n\n/b\n";
    lines.clear();
    EXPECT_FALSE(splitFileLists(again, 3, lines));
}

} // namespace
