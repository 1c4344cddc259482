// Size text: steps of 1024 taken with >=, one fraction digit rounded half to
// even, no grouping, the locale's decimal mark.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "model/SizeText.h"
#include "platform/foundation/NumberFormatter.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

struct SizeCase {
    uint64_t bytes;
    const char* text;
};

class SizeText : public ::testing::TestWithParam<SizeCase> {
protected:
    void SetUp() override { foundation::setDecimalMarkOverride("."); }
    void TearDown() override { foundation::setDecimalMarkOverride(""); }
};

TEST_P(SizeText, WritesTheCount) {
    EXPECT_EQ(sizeText(GetParam().bytes), GetParam().text) << GetParam().bytes;
}

constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024, kTiB = kGiB * 1024,
                   kPiB = kTiB * 1024, kEiB = kPiB * 1024;

INSTANTIATE_TEST_SUITE_P(
    Boundaries, SizeText,
    ::testing::Values(SizeCase{0, "0 B"}, SizeCase{1, "1 B"}, SizeCase{512, "512 B"},
                      SizeCase{1023, "1023 B"},                           // no grouping, no letter
                      SizeCase{1024, "1 kB"},                             // >= takes the step
                      SizeCase{1536, "1.5 kB"}, SizeCase{1126, "1.1 kB"}, // 1.0996 rounds up
                      SizeCase{1280, "1.2 kB"},      // 1.25: the tie goes to the even digit
                      SizeCase{1792, "1.8 kB"},      // 1.75: the tie goes to the even digit
                      SizeCase{2304, "2.2 kB"},      // 2.25
                      SizeCase{1075, "1 kB"},        // 1.0498 rounds to 1.0, written 1
                      SizeCase{10 * kKiB, "10 kB"},  // no trailing zero
                      SizeCase{kMiB - 1, "1024 kB"}, // rounds up within the lower unit
                      SizeCase{kMiB, "1 MB"}, SizeCase{12 * kMiB, "12 MB"}, SizeCase{kGiB, "1 GB"},
                      SizeCase{kGiB * 16 / 5, "3.2 GB"}, SizeCase{kTiB, "1 TB"}, SizeCase{kPiB, "1 PB"},
                      SizeCase{kEiB, "1 EB"}, SizeCase{UINT64_MAX, "16 EB"}, SizeCase{15 * kEiB, "15 EB"}),
    [](const auto& caseInfo) { return "Bytes" + std::to_string(caseInfo.param.bytes); });

TEST(SizeTextLocale, CommaMarkFromTheFormatter) {
    foundation::setDecimalMarkOverride(",");
    EXPECT_EQ(sizeText(1536), "1,5 kB");
    EXPECT_EQ(sizeText(1024), "1 kB");
    EXPECT_EQ(sizeText(1023), "1023 B");
    foundation::setDecimalMarkOverride("");
}

// The real program reads the decimal mark from the user's locale: the second
// line of its report is the root's size text.
struct LocaleCase {
    const char* label;
    std::vector<std::pair<std::string, std::string>> env;
    const char* expected;
};

class SizeTextUserLocale : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(SizeTextUserLocale, ReportUsesTheLocalesDecimalMark) {
    TempTree tree;
    tree.file("/f", 1536);
    RunOptions run;
    run.unsetEnv = {"LC_ALL", "LC_NUMERIC", "LANG", "LANGUAGE"};
    run.env = GetParam().env;
    ProgramResult r = runDiskpie({"--report", "--root", tree.root()}, run);
    ASSERT_EQ(r.status, 0) << r.err;
    size_t first = r.out.find('\n');
    ASSERT_NE(first, std::string::npos);
    std::string second = r.out.substr(first + 1, r.out.find('\n', first + 1) - first - 1);
    EXPECT_EQ(second.substr(0, second.find(" used out of ")), GetParam().expected) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SizeTextUserLocale,
    ::testing::Values(
        LocaleCase{"German", {{"LC_ALL", "de_DE.UTF-8"}}, "1,5 kB"},
        LocaleCase{"NumericOnly", {{"LANG", "C.UTF-8"}, {"LC_NUMERIC", "de_DE.UTF-8"}}, "1,5 kB"},
        LocaleCase{"LangOnly", {{"LANG", "de_DE.UTF-8"}}, "1,5 kB"},
        LocaleCase{"AllOverridesNumeric", {{"LC_ALL", "C"}, {"LC_NUMERIC", "de_DE.UTF-8"}}, "1.5 kB"},
        LocaleCase{"C", {{"LC_ALL", "C"}}, "1.5 kB"}, LocaleCase{"NoLocaleSet", {}, "1.5 kB"},
        LocaleCase{"UnknownLocale", {{"LC_ALL", "xx_YY.UTF-8"}}, "1.5 kB"}),
    [](const auto& caseInfo) { return std::string(caseInfo.param.label); });

} // namespace
