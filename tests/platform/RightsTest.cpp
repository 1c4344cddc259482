// The root scope: raised for its life, lowered to the real user on every way
// out, and a process that cannot get back to the real user stops.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process/Rights.h"

namespace {

using process::RootScope;

constexpr uid_t kNobody = 65534;

// Makes every later change of user ID fail with EPERM, as a kernel that
// refuses it would. False where the filter cannot be installed.
bool refuseUserIdChanges() {
    auto check = [](unsigned nr, unsigned char refuse) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, refuse, 0, nr};
    };
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, offsetof(seccomp_data, nr)},
        check(SYS_setresuid, 3),
        check(SYS_setreuid, 2),
        check(SYS_setuid, 1),
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ALLOW},
        {BPF_RET | BPF_K, 0, 0, SECCOMP_RET_ERRNO | EPERM},
    };
    sock_fprog program{sizeof code / sizeof code[0], code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool canRefuseUserIdChanges() {
    pid_t child = fork();
    if (child == 0) _exit(refuseUserIdChanges() && seteuid(geteuid()) != 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The IDs of a set-user-ID root program after its start-up drop: real and
// effective user nobody, saved user root. Needs a test run as root; root
// comes back on every ID afterwards.
class RootScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root to stand in for a set-user-ID start";
        ASSERT_EQ(setresuid(kNobody, kNobody, 0), 0);
        playing_ = true;
    }
    void TearDown() override {
        if (playing_) {
            ASSERT_EQ(setresuid(0, 0, 0), 0);
        }
    }

private:
    bool playing_ = false;
};

TEST_F(RootScopeTest, RaisesForTheScopeAndLowersOnEveryWayOut) {
    struct Case {
        const char* way;
        std::function<bool()> work;
    };
    const Case cases[] = {
        {"success", [] { return true; }},
        {"failure", [] { return false; }},
        {"exception", []() -> bool { throw std::runtime_error("removal failed"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        uid_t inside = kNobody;
        try {
            RootScope root;
            EXPECT_TRUE(root.raised());
            inside = geteuid();
            c.work();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(inside, 0u);
        EXPECT_EQ(geteuid(), kNobody);
        EXPECT_EQ(getuid(), kNobody);
    }
}

TEST_F(RootScopeTest, StopsWhenItCannotReturnToTheRealUser) {
    if (!canRefuseUserIdChanges()) GTEST_SKIP() << "no seccomp filter to refuse the change";
    EXPECT_DEATH(
        {
            RootScope root;
            if (!root.raised() || !refuseUserIdChanges()) _exit(0);
        },
        "cannot set the effective user ID back to 65534");
}

// Without root to raise to (no set-user-ID start), the work runs with the
// user's own rights and the scope says so. As root, a child gives up root on
// every ID first; otherwise the test runs as the unprivileged user it is.
TEST(RootScopeWithoutRootTest, RunsTheWorkWithTheUsersRights) {
    EXPECT_EXIT(
        {
            if (getuid() == 0 && setresuid(kNobody, kNobody, kNobody) != 0) _exit(2);
            uid_t user = getuid();
            bool raised = true;
            uid_t inside = 0;
            {
                RootScope root;
                raised = root.raised();
                inside = geteuid();
            }
            _exit(!raised && inside == user && geteuid() == user ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
