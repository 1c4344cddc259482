// The window front end when the screens are not built.
#include "app/Window.h"

bool windowAvailable(const Options&) {
    return false;
}
int runWindow(const Options&, const char*, const LoadedScan*, const LoadedScan*) {
    return 1;
}
