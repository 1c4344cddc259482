// Finding nodes and their files: the node path of a category path, the file
// nodes below a node, the device folder a node's files lie in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/ZVDNode.h"

// The node path from the root to the node of a category path (names joined
// by "/", as --delete and the screenshot take them), or nothing when a name is
// missing or the path is empty.
std::optional<NodePath> nodePathForCategoryPath(const Ref<ZVDNode>& root, std::string_view categoryPath);

// Calls f with the path (from's nodes first) of every node at or below the
// last node of from that has a filename, and its filename.
void forEachFileBelow(const NodePath& from,
                      const std::function<void(const NodePath&, const std::string&)>& f);

// Whether a node path is still linked: each node a child of the one before.
bool isLinked(const NodePath& path);

// The deepest device folder that holds every file below a node (for a file
// node, the folder its file lies in), or the folder above it that bears a
// folder node's own name, when it lies at least two components down
// ("/a/b"): an app's container, a package's bundle, a plain folder. None for
// a node without files or whose files share only "/" or a top folder.
std::optional<std::string> deviceFolderOfFiles(const ZVDNode& node);
