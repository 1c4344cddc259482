// The window front end, when the screens are built.
#pragma once

#include "app/Options.h"

// True when Qt can open its platform here (DISPLAY or WAYLAND_DISPLAY is set,
// or QT_QPA_PLATFORM names one), or a screenshot is asked for.
bool windowAvailable(const Options& options);
struct LoadedScan;

// Runs the application's main loop with the delegate; returns the exit
// status. With a saved scan, the screens show it in place of a scan; with an
// earlier one, the "Changes" view shows what grew since.
int runWindow(const Options& options, const char* programName, const LoadedScan* saved = nullptr,
              const LoadedScan* earlier = nullptr);
