// Command-line options; parsed only after the privilege drop.
#pragma once

#include <string>
#include <vector>

struct Options {
    enum class Mode { Default, Json, Report, Help, Version };
    Mode mode = Mode::Default;
    std::string root = "/";     // the device root
    int depth = 1;              // --report depth
    std::string screenshot;     // --screenshot FILE: render the window once the scan is done
    std::string idiom;          // --idiom pad|phone; empty follows the screen
};

struct ParsedOptions {
    Options options;
    std::string error; // non-empty for a wrong option
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
const char* usageText();
