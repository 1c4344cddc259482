// Shared pieces of the deletion tests: a device tree made the device root,
// nodes filed the way the scan files them, and a child run as an
// unprivileged user.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/NodeFiles.h"
#include "support/TempTree.h"

constexpr uid_t kNobodyId = 65534;

class DeviceTreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.deviceLayout();
        chmod(tree.root().c_str(), 0755);
        ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
        root = ZVDNode::init();
        root->setName("Disk");
    }
    void TearDown() override { foundation::setDeviceRoot("/"); }

    // Files a device file under a category path and returns the leaf node.
    ZVDNode* fileNode(const std::string& categoryPath, const std::string& devicePath, size_t size = 10) {
        tree.file(devicePath, size);
        addNode(*root, categoryPath, devicePath);
        return nodeAt(categoryPath);
    }
    ZVDNode* nodeAt(const std::string& categoryPath) const {
        ZVDNode* n = root.get();
        size_t i = 0;
        while (n && i <= categoryPath.size()) {
            size_t j = categoryPath.find('/', i);
            if (j == std::string::npos) j = categoryPath.size();
            n = n->child(categoryPath.substr(i, j - i));
            i = j + 1;
        }
        return n;
    }
    bool exists(const std::string& devicePath) const {
        struct stat st;
        return lstat(tree.host(devicePath).c_str(), &st) == 0;
    }

    TempTree tree;
    Ref<ZVDNode> root;
};

// Runs f in a child process as nobody and returns its exit code (f's
// result), or -1 when the child did not exit normally. Skips without root.
inline int runAsNobody(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNobodyId) != 0 || setuid(kNobodyId) != 0) _exit(120);
        _exit(f());
    }
    int status = 0;
    if (pid < 0) return -1;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs f in a child process and returns its exit code (f's result), or -1
// when the child did not exit normally.
inline int runInChild(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) _exit(f());
    int status = 0;
    if (pid < 0) return -1;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void giveToNobody(const std::string& hostPath) {
    ASSERT_EQ(lchown(hostPath.c_str(), kNobodyId, kNobodyId), 0);
}

// Runs a command (no shell) with its output discarded; its exit code, or -1.
inline int runCommand(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = freopen(outputFile.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0) return -1;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Packages built once per run, with dpkg-deb.
class Packages {
public:
    Packages() {
        dir_ = folder_.root();
        build("lone", "");
        build("base", "");
        for (int i = 1; i <= 5; ++i)
            build("user" + std::to_string(i), "base");
        // A dependency of one alternative per missing package: dpkg's dry run
        // says so in one line far longer than a pipe holds.
        std::string alternatives = "base";
        for (int i = 0; i < 6000; ++i)
            alternatives += " | missing-alternative-" + std::to_string(i);
        build("wordy", alternatives);
        build("app", "", "/Applications/Foo.app/Foo");
    }
    std::string deb(const std::string& name) const { return dir_ + "/" + name + ".deb"; }

private:
    void build(const std::string& name, const std::string& depends, std::string file = "") {
        if (file.empty()) file = "/usr/share/" + name + "/data";
        std::string src = dir_ + "/src-" + name;
        std::filesystem::create_directories(src + "/DEBIAN");
        std::filesystem::create_directories(std::filesystem::path(src + file).parent_path());
        std::ofstream(src + file) << name;
        std::ofstream control(src + "/DEBIAN/control");
        control << "Package: " << name
                << "\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@example.org>\n"
                << "Description: throwaway test package\n";
        if (!depends.empty()) control << "Depends: " << depends << "\n";
        control.close();
        EXPECT_EQ(runCommand({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", src, deb(name)}), 0)
            << name;
    }
    TempTree folder_;
    std::string dir_;
};

inline const Packages& packages() {
    static Packages p;
    return p;
}

// Installs throwaway packages into the device tree's own dpkg database at
// /private/var/lib/dpkg (made when missing). Needs root.
inline void installPackages(const TempTree& tree, const std::vector<std::string>& names) {
    tree.dir("/private/var/lib/dpkg/info");
    tree.dir("/private/var/lib/dpkg/updates");
    if (!std::filesystem::exists(tree.host("/private/var/lib/dpkg/status")))
        tree.write("/private/var/lib/dpkg/status", "");
    std::vector<std::string> args{"dpkg",
                                  "--root=" + tree.root(),
                                  "--admindir=" + tree.host("/private/var/lib/dpkg"),
                                  "--force-not-root",
                                  "--log=/dev/null",
                                  "-i"};
    for (const auto& n : names)
        args.push_back(packages().deb(n));
    ASSERT_EQ(runCommand(args), 0);
}
