// The texts the reports are made of, shared by every front end.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Text for one line of output, as the text report writes names: valid UTF-8,
// with control characters and the backslash written as escapes.
std::string lineText(std::string_view text);

// "<used> used out of <disk size>", both as size text.
std::string usedOutOf(uint64_t used, uint64_t diskSize);

// When a saved scan was made, as the screens show it: "2027-01-02 22:30 UTC".
std::string savedScanTimeText(std::time_t scanned);

// A share of the parent with one fraction digit, "12.5%"; one too small to
// show as 0.1 is "<0.1%".
std::string shareText(uint64_t size, uint64_t parentSize);
