// Whether a removal left nothing at a device path.
#pragma once

#include <string>

// True when nothing is at the path (a link itself counts as something), so a
// file that is already gone counts as removed.
bool itemIsGone(const std::string& devicePath);
