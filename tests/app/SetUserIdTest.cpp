// The program installed set-user-ID root and started by an unprivileged user:
// it scans with that user's rights and ignores a planted environment.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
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

std::string statusLines(pid_t pid, const char* task = nullptr) {
    std::string path =
        "/proc/" + std::to_string(pid) + (task ? std::string("/task/") + task : "") + "/status";
    std::ifstream status(path);
    std::string lines;
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Uid:") || line.starts_with("Gid:")) lines += line + "\n";
    return lines;
}

// While a set-user-ID run works, no ID of its process (of any thread) is
// root; root is held only by the helper it forked at start-up. The run is
// caught once it writes its output into a pipe nobody reads yet.
TEST_F(SetUserIdStart, OnlyTheHelperHoldsRoot) {
    for (int d = 0; d < 40; ++d)
        for (int f = 0; f < 60; ++f)
            std::ofstream(device + "/public/file-with-a-longish-name-" + std::to_string(d) + "-" +
                          std::to_string(f))
                << "x";
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
        const char* argv[] = {program.c_str(), "--json", "--root", device.c_str(), nullptr};
        const char* envp[] = {"PATH=/usr/bin:/bin", nullptr};
        execve(program.c_str(), const_cast<char**>(argv), const_cast<char**>(envp));
        _exit(127);
    }
    close(out[1]);
    struct pollfd p {
        out[0], POLLIN, 0
    };
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    const std::string user = "Uid:\t65534\t65534\t65534\t65534\nGid:\t65534\t65534\t65534\t65534\n";
    EXPECT_EQ(statusLines(pid), user);
    std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    pid_t helper = 0;
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::string tid = task.path().filename().string();
        EXPECT_EQ(statusLines(pid, tid.c_str()), user) << "thread " << tid;
        std::ifstream children(task.path() / "children");
        pid_t child = 0;
        if (children >> child) helper = child;
    }
    ASSERT_GT(helper, 0) << "no helper process";
    EXPECT_EQ(statusLines(helper).substr(0, 16), "Uid:\t65534\t0\t0\t0");

    std::string json;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        json.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(json.find("file-with-a-longish-name-39-59"), std::string::npos);
}

} // namespace
