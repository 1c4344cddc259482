// Opening the browser screens along a category path, as a user would by
// tapping row after row: for a find's match, for a rescan that returns to
// where the user was, for the screenshot of a deep screen.
#pragma once

#include <string>
#include <vector>

#include "model/ZVDNode.h"

class UINavigationController;
class ZVDViewController;

// The names of the path's nodes below the root.
std::vector<std::string> namesBelowRoot(const NodePath& path);
// "Applications/Maps" into its names (empty parts dropped).
std::vector<std::string> splitCategoryPath(const std::string& categoryPath);

// Leaves the stack's first screen alone on it and pushes, above it, a screen
// for each name found among the rows of the screen before; stops at the first
// name not found. Returns the top screen and sets *found to the names opened.
ZVDViewController* openScreensAlongPath(UINavigationController* nav, const std::vector<std::string>& names,
                                        size_t* found = nullptr);
// The row of the screen whose node has the name, or -1.
long rowNamed(const ZVDViewController* screen, const std::string& name);

// Pushes, above the screen, a screen for each node in turn (each a child of
// the one before, the first a child of the screen's node), the last animated.
// Returns the top screen.
ZVDViewController* pushScreens(ZVDViewController* from, const NodePath& nodes);
// Selects the node's row on the screen and makes it the keyboard's row.
void selectRowOfNode(ZVDViewController* screen, const ZVDNode* node);
