#include "platform/process/Rights.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace process {

namespace {
bool allowed(std::string_view name) {
    static const char* const exact[] = {"DISPLAY",
                                        "WAYLAND_DISPLAY",
                                        "XAUTHORITY",
                                        "DBUS_SESSION_BUS_ADDRESS",
                                        "XDG_RUNTIME_DIR",
                                        "HOME",
                                        "USER",
                                        "LOGNAME",
                                        "LANG",
                                        "LANGUAGE",
                                        "TERM",
                                        "TZ",
                                        "COLORTERM"};
    for (const char* e : exact)
        if (name == e) return true;
    return name.starts_with("LC_");
}
} // namespace

void resetEnvironment() {
    std::vector<std::string> keep;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string_view::npos && allowed(entry.substr(0, eq))) keep.emplace_back(entry);
    }
    clearenv();
    for (const auto& entry : keep) {
        auto eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    setenv("PATH", kTrustedPath, 1);
}

} // namespace process
