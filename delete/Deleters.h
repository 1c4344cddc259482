// The five deleters, one per delete kind. Each acts on the file system only,
// never on the tree, and returns true when what it removes was removed; the
// delete flow (delete/DeleteFlow.h) runs them on its background queue.
#pragma once

#include <optional>
#include <string>

#include "model/ZVDNode.h"

// DeleteKindRegular: the node's file, or every file below a folder node.
bool regularDelete(ZVDNode& node);
// DeleteKindParent: the folder holding the node's file, with all it holds.
bool parentDelete(ZVDNode& node);
// DeleteKindDpkg: the package the node is named after. On false,
// *errorString is set when the package could not be removed for a reason
// dpkg or the check before it gave; otherwise it is left alone.
bool dpkgDeleteWithErrorString(ZVDNode& node, std::optional<std::string>* errorString);
// DeleteKindApp: the app the node stands for, through the platform's installer.
bool appDelete(ZVDNode& node);
// DeleteKindAsset: a photo, through the photo library.
bool assetDelete(ZVDNode& node);
