// Which nodes of the size tree may be deleted, and how: decided from the names
// on the node path alone, never from the file system.
#pragma once

#include <optional>
#include <string>

#include "model/ZVDNode.h"

enum DeleteKind : int {
    DeleteKindNone = 0,    // cannot be deleted
    DeleteKindRegular = 1, // the node's file, or every file below a folder node (regularDelete)
    DeleteKindApp = 2,     // the app the node stands for (appDelete)
    DeleteKindParent = 3,  // the folder holding the node's file (parentDelete)
    DeleteKindDpkg = 4,    // the dpkg package the node stands for (dpkgDeleteWithErrorString)
    DeleteKindAsset = 5,   // a photo, through the photo library (assetDelete)
};

// The delete kind of the last node of a path that starts at the root.
DeleteKind deleteKindForPath(const NodePath& path);
// True when a child of the path's last node would have a kind other than none.
bool canDeleteChildOfPath(const NodePath& path);
// Runs on the node the deleter that the kind names and returns its result;
// false for DeleteKindNone. Only the package deleter may set an error text.
bool deleteNodeOfKind(ZVDNode& node, DeleteKind kind, std::optional<std::string>* error);
