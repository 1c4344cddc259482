// The program installed set-user-ID root and started by an unprivileged user:
// it scans with that user's rights and ignores a planted environment.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/TempTree.h"

namespace {

constexpr uid_t kNobody = 65534;

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string drain(int fd) {
    std::string s;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

// Runs the program as the given user with exactly the given environment.
ProgramRun runAs(uid_t uid, const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(120);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    ProgramRun r;
    // Standard error is small; read it after standard output.
    r.out = drain(out[0]);
    r.err = drain(err[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

class SetUserIdStart : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to install a set-user-ID root copy";
        chmod(tree.root().c_str(), 0755);
        program = tree.root() + "/bin-diskpie";
        std::filesystem::copy_file(DISKPIE_BINARY, program);
        ASSERT_EQ(chown(program.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(program.c_str(), 04755), 0);

        device = tree.root() + "/device";
        std::filesystem::create_directories(device + "/public");
        std::ofstream(device + "/public/open.txt") << "seen";
        std::filesystem::create_directories(device + "/rootonly");
        std::ofstream(device + "/rootonly/secret.txt") << "hidden";
        chmod(device.c_str(), 0755);
        chmod((device + "/public").c_str(), 0755);
        chmod((device + "/rootonly").c_str(), 0700);

        // A planted PATH whose "dpkg" leaves a mark if it is ever run.
        planted = tree.root() + "/planted";
        std::filesystem::create_directories(planted + "/platforms");
        marker = tree.root() + "/planted-ran";
        std::ofstream(planted + "/dpkg") << "#!/bin/sh\ntouch " << marker << "\n";
        chmod((planted + "/dpkg").c_str(), 0755);
        chmod(planted.c_str(), 0755);
        chmod(tree.root().c_str(), 0777);
        env = {"PATH=" + planted + ":/usr/bin:/bin",
               "QT_PLUGIN_PATH=" + planted,
               "QT_DEBUG_PLUGINS=1",
               "QT_QPA_PLATFORM_PLUGIN_PATH=" + planted + "/platforms",
               "LD_LIBRARY_PATH=" + planted,
               "HOME=/nonexistent",
               "LANG=C.UTF-8"};
    }

    TempTree tree;
    std::string program, device, planted, marker;
    std::vector<std::string> env;
};

TEST_F(SetUserIdStart, ScansWithTheRealUsersRightsAndIgnoresThePlantedEnvironment) {
    ProgramRun r = runAs(kNobody, program, {"--json", "--root", device}, env);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.err;
    ASSERT_EQ(WEXITSTATUS(r.status), 0) << r.err;
    EXPECT_NE(r.out.find("/public/open.txt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("rootonly"), std::string::npos) << "a root-only folder was scanned: " << r.out;
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the planted PATH was searched";

    // ProgramRun by root itself, the same tree includes the root-only folder.
    ProgramRun asRoot = runAs(0, program, {"--json", "--root", device}, {"PATH=/usr/bin:/bin"});
    ASSERT_EQ(WEXITSTATUS(asRoot.status), 0) << asRoot.err;
    EXPECT_NE(asRoot.out.find("/rootonly/secret.txt"), std::string::npos);
}

TEST_F(SetUserIdStart, QtGetsNeitherPlantedVariablesNorPluginOptions) {
    ProgramRun shot =
        runAs(kNobody, program, {"--screenshot", tree.root() + "/shot.png", "--root", device}, env);
    if (shot.err.find("needs the window") != std::string::npos) GTEST_SKIP() << "built without the screens";
    EXPECT_EQ(WEXITSTATUS(shot.status), 0) << shot.err;
    EXPECT_EQ(shot.err.find(planted), std::string::npos) << "Qt looked at a planted path:\n" << shot.err;
    EXPECT_FALSE(std::filesystem::exists(marker));

    // Qt's own plugin and style options are not diskpie's options.
    for (std::vector<std::string> args : {std::vector<std::string>{"-platformpluginpath", planted},
                                          std::vector<std::string>{"-stylesheet", planted + "/x.qss"},
                                          std::vector<std::string>{"-platform", "offscreen"}}) {
        ProgramRun r = runAs(kNobody, program, args, env);
        EXPECT_TRUE(WIFEXITED(r.status));
        EXPECT_EQ(WEXITSTATUS(r.status), 2) << args[0];
        EXPECT_NE(r.err.find("unrecognised option"), std::string::npos) << r.err;
    }
}

} // namespace
