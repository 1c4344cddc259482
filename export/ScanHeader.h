// What a saved scan tells about itself: the header of the JSON document.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

struct ScanHeader {
    // The version of the document's layout this program writes; it reads
    // this one and the documents from before the header.
    static constexpr uint64_t kFormatVersion = 1;
    uint64_t format = kFormatVersion;
    std::string version;     // the program's that wrote it
    std::string deviceRoot;  // "/" or the --root folder
    bool diskUsage = false;  // sizes as the disk counts them, else the files' own
    uint64_t capacity = 0;   // bytes
    std::time_t scanned = 0; // when the scan started
    uint64_t unreadableFolders = 0;
};

// The header as the document's first members: "diskpie":{...}, with the
// comma that follows it.
std::string scanHeaderMembers(const ScanHeader& header);

// The header's time as written, UTC: "2027-01-02T22:30:00Z"; and back
// (nothing for another form).
std::string scanTimeText(std::time_t t);
std::optional<std::time_t> parseScanTime(std::string_view text);
