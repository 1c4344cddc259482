#include "platform/process/Rights.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/auxv.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Log.h"

extern char** environ;

namespace process {

const char* const kTrustedPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

namespace {
bool setUserIdStart = false;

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

bool dropEffectiveUser() {
    uid_t real = getuid();
    setUserIdStart = geteuid() != real || getauxval(AT_SECURE) != 0;
    if (seteuid(real) != 0) return false;
    return geteuid() == real;
}

bool startedSetUserId() {
    return setUserIdStart;
}

void lowerToRealUser() noexcept {
    uid_t real = getuid();
    int error = seteuid(real) == 0 ? 0 : errno;
    if (geteuid() == real) return;
    // Going on would leave every thread of the process running as root.
    std::string line = foundation::formatString("cannot set the effective user ID back to %d (%s); stopping",
                                                static_cast<long>(real), std::strerror(error));
    foundation::logLine(line);
    // The log reaches standard error only on a terminal; this line always does.
    if (!isatty(STDERR_FILENO)) std::fprintf(stderr, "diskpie: %s\n", line.c_str());
    std::abort();
}

RootScope::RootScope() noexcept : raised_(seteuid(0) == 0) {}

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
