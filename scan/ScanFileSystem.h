// The scan walk: prepares the session's indexes, walks the tree below its
// start path without recursion, classifies every regular file and inserts it
// into its root on the serial "node creator" queue.
#pragma once

#include <mutex>

class ScanSession;

// Returns when the walk is complete and every insertion has been done, or
// soon after the session is cancelled (what was inserted then stays).
void scanFileSystem(ScanSession& session);

// Held by each insertion while a walk runs; a reader that lists a node's
// children during the scan holds it too, so it never sees half an insertion.
std::unique_lock<std::mutex> lockTreeForReading();
