// The scan walk: prepares the session's indexes, walks the tree below its
// start path without recursion, classifies every regular file and inserts it
// into its root on the serial "node creator" queue.
#pragma once

#include <mutex>
#include <string>

class ScanSession;

// Returns when the walk is complete and every insertion has been done, or
// soon after the session is cancelled (what was inserted then stays).
void scanFileSystem(ScanSession& session);

// The directory readers a scan starting at the device path runs beside its
// walk, from the usable CPUs and the file system the path is on.
unsigned readerThreads(const std::string& startPath);

// Held by each insertion while a walk runs; a reader that lists a node's
// children during the scan holds it too, so it never sees half an insertion.
std::unique_lock<std::mutex> lockTreeForReading();
