// A private folder goes when a signal arrives, and a handler the process had
// before (a terminal screen's) still runs afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "platform/foundation/PrivateFolder.h"
#include "support/TempTree.h"

namespace {

char folderPath[4096];

void earlierHandler(int) {
    // Exit 7 when the folder was already gone, 8 when it was still there.
    _exit(access(folderPath, F_OK) != 0 ? 7 : 8);
}

// The death test's child starts the program afresh ("threadsafe"), so its
// first private folder comes after its own handler, as in the terminal
// browser.
TEST(PrivateFolderDeathTest, EarlierHandlerRunsOnceTheFolderIsGone) {
    std::string oldStyle = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempTree temporary;
    const char* old = getenv("TMPDIR");
    std::string oldTemporary = old ? old : "";
    setenv("TMPDIR", temporary.root().c_str(), 1);
    EXPECT_EXIT(
        {
            signal(SIGTERM, earlierHandler);
            foundation::PrivateFolder folder("diskpie-db-");
            if (folder.path().empty()) _exit(2);
            std::strncpy(folderPath, folder.path().c_str(), sizeof folderPath - 1);
            raise(SIGTERM);
            _exit(3);
        },
        ::testing::ExitedWithCode(7), "");
    GTEST_FLAG_SET(death_test_style, oldStyle);
    if (oldTemporary.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", oldTemporary.c_str(), 1);
    // (The test framework keeps files of its own there.)
    for (const auto& entry : std::filesystem::directory_iterator(temporary.root()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("diskpie-db-")) << entry.path();
}

} // namespace
