#include "platform/foundation/Log.h"

#include "platform/process/ChildRun.h"

#include <mutex>
#include <syslog.h>
#include <unistd.h>

namespace foundation {

namespace {
std::mutex& captureMutex() {
    static std::mutex m;
    return m;
}
LogCapture& capture() {
    static LogCapture c;
    return c;
}
thread_local LogHold* hold = nullptr;
} // namespace

LogHold::LogHold() : outer_(hold) {
    hold = this;
}

LogHold::~LogHold() {
    hold = outer_;
}

void setLogCapture(LogCapture c) {
    std::lock_guard lock(captureMutex());
    capture() = std::move(c);
}

void logLine(const std::string& line) {
    if (hold) {
        hold->lines_.push_back(line);
        return;
    }
    {
        std::lock_guard lock(captureMutex());
        if (capture()) {
            capture()(line);
            return;
        }
    }
    syslog(LOG_NOTICE, "%s", line.c_str());
    if (isatty(STDERR_FILENO)) {
        // Names from the tree and what dpkg says may hold control characters.
        std::string out = "diskpie: " + process::escapeControls(line) + "\n";
        (void)!write(STDERR_FILENO, out.data(), out.size());
    }
}

namespace detail {
std::string formatLog(std::string_view format, const std::vector<std::string>& args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        size_t len = 0;
        if (rest.starts_with("%")) {
            out += '%';
            ++i;
            continue;
        }
        if (rest.starts_with("lu"))
            len = 2;
        else if (rest.starts_with("@") || rest.starts_with("s") || rest.starts_with("d"))
            len = 1;
        if (len == 0) {
            out += c;
            continue;
        }
        out += next < args.size() ? args[next] : std::string();
        ++next;
        i += len;
    }
    return out;
}
} // namespace detail

} // namespace foundation
