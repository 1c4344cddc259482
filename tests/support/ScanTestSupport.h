// Shared pieces of the walk tests: a chain whose position 0 records the
// paths it is given, a fixture that scans a temporary device tree, and
// helpers for trees too deep for whole-path system calls.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "scan/ClassifierChain.h"
#include "scan/ScanFileSystem.h"
#include "scan/ScanSession.h"
#include "support/TempTree.h"

namespace scantest {

inline std::mutex& seenMutex() {
    static std::mutex m;
    return m;
}
inline std::vector<std::string>& seenPaths() {
    static std::vector<std::string> v;
    return v;
}
inline std::vector<std::string> seen() {
    std::lock_guard lock(seenMutex());
    return seenPaths();
}
inline void clearSeen() {
    std::lock_guard lock(seenMutex());
    seenPaths().clear();
}

// Position 0: records the path and answers nothing.
inline CategoryPath recordPath(ScanIndexes&, const std::string& path) {
    std::lock_guard lock(seenMutex());
    seenPaths().push_back(path);
    return std::nullopt;
}
inline CategoryPath answerNothing(ScanIndexes&, const std::string&) {
    return std::nullopt;
}

// Records at 0, nothing at 1 to 6, the fallback at 7.
inline ClassifierChain recordingChain() {
    return {recordPath,    answerNothing, answerNothing, answerNothing,
            answerNothing, answerNothing, answerNothing, classifierChain()[7]};
}

// Scans a temporary tree as the device root; the root is restored afterwards.
class DeviceTreeScan : public ::testing::Test {
protected:
    void SetUp() override {
        clearSeen();
        ASSERT_TRUE(foundation::setDeviceRoot(tree.root()));
    }
    void TearDown() override { ASSERT_TRUE(foundation::setDeviceRoot("/")); }

    Ref<ZVDNode> scan(const std::string& start = "/", const ClassifierChain& chain = recordingChain()) {
        ScanSession session(start, chain);
        session.run();
        return session.root();
    }

    TempTree tree;
};

// The node reached by the category path's components, or null.
inline ZVDNode* nodeAt(const Ref<ZVDNode>& root, const std::string& categoryPath) {
    ZVDNode* n = root.get();
    size_t i = 0;
    for (;;) {
        size_t j = categoryPath.find('/', i);
        std::string key = categoryPath.substr(i, j == std::string::npos ? std::string::npos : j - i);
        n = n->child(key);
        if (!n || j == std::string::npos) return n;
        i = j + 1;
    }
}

// Creates a chain of directories below hostDir, each named by the given
// name, working relative to descriptors so the chain may be longer than
// PATH_MAX; puts a file of the given size at the bottom. Returns false on
// failure.
inline bool makeDeepChain(const std::string& hostDir, const std::string& name, int levels,
                          const std::string& fileName, size_t fileSize) {
    int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    for (int i = 0; i < levels; ++i) {
        if (mkdirat(fd, name.c_str(), 0755) != 0) {
            close(fd);
            return false;
        }
        int sub = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        if (sub < 0) return false;
        fd = sub;
    }
    int f = openat(fd, fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    close(fd);
    if (f < 0) return false;
    std::string content(fileSize, 'x');
    bool ok = write(f, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(f);
    return ok;
}

// Removes everything below a host directory (and leaves it empty) without
// whole-path calls, so chains longer than PATH_MAX go too.
inline void removeDeep(const std::string& hostDir) {
    struct Level {
        int fd;
        std::string name; // in the parent
    };
    int top = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY);
    if (top < 0) return;
    std::vector<Level> stack{{top, ""}};
    while (!stack.empty()) {
        int fd = stack.back().fd;
        std::string subdir;
        if (DIR* d = fdopendir(dup(fd))) {
            while (dirent* e = readdir(d)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                if (e->d_type == DT_DIR) {
                    if (subdir.empty()) subdir = n;
                } else {
                    unlinkat(fd, n.c_str(), 0);
                }
            }
            closedir(d);
        }
        if (!subdir.empty()) {
            fchmodat(fd, subdir.c_str(), 0755, 0);
            int sub = openat(fd, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (sub >= 0) {
                stack.push_back({sub, subdir});
                continue;
            }
            if (unlinkat(fd, subdir.c_str(), AT_REMOVEDIR) != 0) break; // give up rather than loop
            continue;
        }
        Level done = stack.back();
        stack.pop_back();
        close(done.fd);
        if (!stack.empty()) unlinkat(stack.back().fd, done.name.c_str(), AT_REMOVEDIR);
    }
    for (auto& l : stack)
        close(l.fd);
}

} // namespace scantest
