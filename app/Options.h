// Command-line options; parsed only after the privilege drop.
#pragma once

#include <string>
#include <vector>

struct Options {
    enum class Mode { Default, Json, Report, Tui, Help, Version };
    Mode mode = Mode::Default;
    std::string root = "/";     // the device root
    int depth = 1;              // --report depth
    std::string screenshot;     // --screenshot FILE: render the window once the scan is done
    std::string screenshotEdit; // --screenshot-edit PATH: render that category path's screen in edit mode
    std::string idiom;          // --idiom pad|phone; empty follows the screen
    std::vector<std::string> deletes; // --delete CATEGORY_PATH, in the order given
    bool yes = false;                 // --yes: apps and packages may be uninstalled
    std::string palette;              // --palette dark|light; empty follows the desktop
    bool diskUsage = false;           // --disk-usage: allocated sizes, hard links once
    std::string load;                 // --load FILE|-: a saved scan instead of a scan
    std::string compare;              // --compare OLD: each node's change since that saved scan
    std::string exportNcdu;           // --export-ncdu FILE|-: the tree in ncdu's export format
    bool rootGiven = false;           // --root or DIR was given
    std::string chart;                // --chart pie|rings; empty: the window's last choice
};

struct ParsedOptions {
    Options options;
    std::string error; // non-empty for a wrong option
};

ParsedOptions parseOptions(const std::vector<std::string>& args);
const char* usageText();
