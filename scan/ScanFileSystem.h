// The scan walk: prepares the scan indexes, walks the tree below the start
// path without recursion, classifies every regular file and inserts it into
// the root on the serial "node creator" queue.
#pragma once

#include <mutex>
#include <string>

#include "model/ZVDNode.h"
#include "scan/ClassifierChain.h"

// Returns when the walk is complete and every insertion has been done.
void scanFileSystem(const std::string& startPath, const Ref<ZVDNode>& root);
// The same with another chain (tests).
void scanFileSystem(const std::string& startPath, const Ref<ZVDNode>& root, const ClassifierChain& chain);

// Held by each insertion while a walk runs; a reader that lists a node's
// children during the scan holds it too, so it never sees half an insertion.
std::unique_lock<std::mutex> lockTreeForReading();
