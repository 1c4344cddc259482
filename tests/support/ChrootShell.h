// A shell inside a device tree, so that a process whose root is changed
// into the tree can run a "#!/bin/sh" script there: /bin/sh and the C
// library it loads are copied in.
#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "support/TempTree.h"

inline void copyShellInto(const TempTree& tree) {
    tree.dir("/bin");
    std::filesystem::copy_file(std::filesystem::canonical("/bin/sh"), tree.host("/bin/sh"));
    chmod(tree.host("/bin/sh").c_str(), 0755);
    for (const char* library : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib64/ld-linux-x86-64.so.2",
                                "/lib/aarch64-linux-gnu/libc.so.6", "/lib/ld-linux-aarch64.so.1"}) {
        if (!std::filesystem::exists(library)) continue;
        tree.dir(std::filesystem::path(library).parent_path().string());
        std::filesystem::copy_file(std::filesystem::canonical(library), tree.host(library));
    }
}
