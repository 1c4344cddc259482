// Deletes from the command line: each node named by its category path is
// deleted by the deleter its delete kind names, and taken out of the tree as
// the screens' delete does.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "model/ZVDNode.h"

// Exit status: 0 when every node was deleted; 2, with nothing deleted, when a
// path names no node or a node that cannot be deleted, or an app or package
// is to be uninstalled without confirmed; 1 when a deleter failed (the rest
// are still tried).
int runDeletes(const Ref<ZVDNode>& root, const std::vector<std::string>& categoryPaths, bool confirmed,
               std::FILE* out, std::FILE* err);
