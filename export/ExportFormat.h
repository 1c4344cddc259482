// The ways a finished scan is written out, chosen by one value.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "export/ScanHeader.h"
#include "model/ZVDNode.h"

class ScanComparison;

enum class ExportFormat {
    Json,   // the tree as one JSON document
    Report, // the text report
    Ncdu,   // the category tree in ncdu's JSON export format
};

// A finished scan, as the formats need it.
struct ExportedScan {
    const ZVDNode& root;
    uint64_t diskSize = 0;
    int depth = 1;                              // levels of the text report
    const ScanHeader* header = nullptr;         // what the JSON document says of the scan
    const ScanComparison* comparison = nullptr; // each node's change since an earlier scan
};

// Writes the scan in the format; the stream's error indicator tells whether
// the writes went through.
void writeExport(std::FILE* out, ExportFormat format, const ExportedScan& scan);

// Writes the scan in the format to the file at path ("-": standard output,
// left open); false, and *error the reason, when it cannot be opened or
// written.
bool writeExportFile(const std::string& path, ExportFormat format, const ExportedScan& scan,
                     std::string* error);

// The usual file name suffix of the format, without the dot: "json", "txt".
const char* exportFileSuffix(ExportFormat format);
