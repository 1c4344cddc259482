// The app installer's workspace: uninstalls an app from the device file
// system, found by its bundle identifier.
#pragma once

#include <string>

class LSApplicationWorkspace {
public:
    static constexpr const char* className = "LSApplicationWorkspace";
    static LSApplicationWorkspace* defaultWorkspace();
    // Removes, under the device root, the app's bundle container (the folder
    // that holds its ".app" folder, in any app layout) and every data
    // container whose metadata names the bundle identifier. True only when
    // the app was found and all of them are gone. Options are not used.
    bool uninstallApplication(const std::string& bundleIdentifier, const void* withOptions);
};
