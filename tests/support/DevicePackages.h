// dpkg packages for device trees: built with dpkg-deb for the device's
// architectures, installed with the real dpkg into a tree's own database only
// (never this machine's), which takes those architectures for foreign ones.
#pragma once

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/RunProgram.h"
#include "support/TempTree.h"

// Runs a command (no shell) with its output discarded, or written to
// outputFile; its exit code, or -1.
inline int runCommand(const std::vector<std::string>& args, const std::string& outputFile = "/dev/null") {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* out = freopen(outputFile.c_str(), "w", stdout);
        if (!out || dup2(fileno(stdout), 2) < 0) _exit(126);
        execArguments(args, true);
    }
    int status = 0;
    if (pid < 0) return -1;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct PackageFields {
    std::string name;
    std::string architecture = "all";
    std::string depends;
    // Installed paths; a file holds the package's name.
    std::vector<std::string> files;
    std::string description = "throwaway test package";
    std::string postrm; // the post-removal script, when not empty
    // Installed paths dpkg keeps as configuration files (also in files).
    std::vector<std::string> conffiles;
};

// Builds the package with dpkg-deb into dir; the .deb's path.
inline std::string buildPackage(const std::string& dir, const PackageFields& package) {
    std::string src = dir + "/src-" + package.name + "-" + package.architecture;
    std::filesystem::create_directories(src + "/DEBIAN");
    for (const auto& file : package.files) {
        std::filesystem::create_directories(std::filesystem::path(src + file).parent_path());
        std::ofstream(src + file) << package.name;
    }
    if (!package.postrm.empty()) {
        std::ofstream(src + "/DEBIAN/postrm") << package.postrm;
        std::filesystem::permissions(src + "/DEBIAN/postrm", std::filesystem::perms(0755));
    }
    if (!package.conffiles.empty()) {
        std::ofstream conffiles(src + "/DEBIAN/conffiles");
        for (const auto& file : package.conffiles)
            conffiles << file << "\n";
    }
    std::ofstream control(src + "/DEBIAN/control");
    control << "Package: " << package.name << "\nVersion: 1.0\nArchitecture: " << package.architecture
            << "\nMaintainer: Test <test@example.org>\nDescription: " << package.description << "\n";
    if (!package.depends.empty()) control << "Depends: " << package.depends << "\n";
    control.close();
    std::string deb = dir + "/" + package.name + "_" + package.architecture + ".deb";
    EXPECT_EQ(runCommand({"dpkg-deb", "--root-owner-group", "-Zgzip", "--build", src, deb}), 0)
        << package.name;
    return deb;
}

// Installs .debs with dpkg into a database (host paths), unpacking below root.
inline void dpkgInstall(const std::string& root, const std::string& admin,
                        const std::vector<std::string>& debs) {
    std::vector<std::string> args{"dpkg",
                                  "--root=" + root,
                                  "--admindir=" + admin,
                                  "--force-not-root",
                                  "--force-architecture",
                                  "--log=/dev/null",
                                  "-i"};
    args.insert(args.end(), debs.begin(), debs.end());
    ASSERT_EQ(runCommand(args), 0);
}

// Run as root, gives the whole tree to nobody: root's dpkg under a device
// tree runs as the database's owner and never as root.
inline void giveTreeToNobody(const TempTree& tree) {
    if (geteuid() != 0) return;
    constexpr uid_t nobody = 65534;
    ASSERT_EQ(lchown(tree.root().c_str(), nobody, nobody), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
        ASSERT_EQ(lchown(entry.path().c_str(), nobody, nobody), 0) << entry.path();
}

// Installs .debs into the tree's dpkg database at /private/var/lib/dpkg
// (made when missing), unpacking into the tree. The user's rights do; run as
// root, the tree is then given to nobody.
inline void installDebs(const TempTree& tree, const std::vector<std::string>& debs) {
    const std::string admin = "/private/var/lib/dpkg";
    tree.dir(admin + "/info");
    tree.dir(admin + "/updates");
    if (!std::filesystem::exists(tree.host(admin + "/status"))) tree.write(admin + "/status", "");
    dpkgInstall(tree.root(), tree.host(admin), debs);
    giveTreeToNobody(tree);
}

// A rootless jailbreak's layout: /private/var/jb, an absolute link to its
// prefix folder in /private/preboot, and its dpkg database below that.
inline const char* const kRootlessPrefix = "/private/preboot/1A2B3C4D5E6F/jb-Q7R8S9/procursus";

inline void rootlessLayout(const TempTree& tree) {
    tree.dir(std::string(kRootlessPrefix) + "/var/lib/dpkg/info");
    tree.dir(std::string(kRootlessPrefix) + "/var/lib/dpkg/updates");
    tree.write(std::string(kRootlessPrefix) + "/var/lib/dpkg/status", "");
    tree.symlink(kRootlessPrefix, "/private/var/jb");
}

// Installs .debs whose paths lie under /var/jb into the rootless database.
// dpkg is given a root of its own where var/jb leads to the tree's prefix
// folder: the tree's absolute link would lead it out of the tree.
inline void installRootlessDebs(const TempTree& tree, const std::vector<std::string>& debs) {
    TempTree root;
    root.dir("/var");
    std::filesystem::create_symlink(tree.host(kRootlessPrefix), root.host("/var/jb"));
    dpkgInstall(root.root(), tree.host(std::string(kRootlessPrefix) + "/var/lib/dpkg"), debs);
    giveTreeToNobody(tree);
}
