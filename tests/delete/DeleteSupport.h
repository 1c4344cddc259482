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
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "delete/Deleters.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/NodeFiles.h"
#include "support/DevicePackages.h"
#include "support/TempTree.h"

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
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(120);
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
    ASSERT_EQ(lchown(hostPath.c_str(), kNobody, kNobody), 0);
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
        // A folder name that would drive a terminal, in dpkg's own messages.
        build("escape", "", "/usr/share/escape/\x1b]0;PWNED-TITLE\x07\x1b[2J/data");
        // A post-removal script that leaves a mark where it runs.
        build("scripted", "", "", "#!/bin/sh\n: > /postrm-ran\n");
        // A configuration file, which dpkg -r keeps.
        PackageFields configured;
        configured.name = "configured";
        configured.files = {"/usr/share/configured/data", "/private/etc/configured.conf"};
        configured.conffiles = {"/private/etc/configured.conf"};
        debs_["configured"] = buildPackage(dir_, configured);
    }
    std::string deb(const std::string& name) const { return debs_.at(name); }

private:
    void build(const std::string& name, const std::string& depends, std::string file = "",
               const std::string& postrm = "") {
        if (file.empty()) file = "/usr/share/" + name + "/data";
        PackageFields package;
        package.name = name;
        package.depends = depends;
        package.files = {file};
        package.postrm = postrm;
        debs_[name] = buildPackage(dir_, package);
    }
    TempTree folder_;
    std::string dir_;
    std::map<std::string, std::string> debs_;
};

inline const Packages& packages() {
    static Packages p;
    return p;
}

// Installs throwaway packages into the device tree's own dpkg database at
// /private/var/lib/dpkg (made when missing).
inline void installPackages(const TempTree& tree, const std::vector<std::string>& names) {
    std::vector<std::string> debs;
    for (const auto& n : names)
        debs.push_back(packages().deb(n));
    installDebs(tree, debs);
}
