// The system log: one line per message, to syslog, and to stderr when it is
// a terminal. Tests install a capture hook to read the lines; a thread can
// hold back the lines it would log (LogHold).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace foundation {

void logLine(const std::string& line);

// Receives every line logged while installed; pass nullptr to remove it.
using LogCapture = std::function<void(const std::string&)>;
void setLogCapture(LogCapture capture);

// While a LogHold lives on a thread, the lines that thread logs are kept in
// it instead of being logged anywhere (the capture hook included), so work
// done ahead of time can see whether it would have logged and leave itself
// to be done again in order. Holds nest: the innermost one keeps the lines.
class LogHold {
public:
    LogHold();
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }
    bool empty() const { return lines_.empty(); }

private:
    friend void logLine(const std::string& line);
    LogHold* outer_;
    std::vector<std::string> lines_;
};

namespace detail {
inline std::string logArg(const std::string& s) {
    return s;
}
inline std::string logArg(std::string_view s) {
    return std::string(s);
}
inline std::string logArg(const char* s) {
    return s ? s : "(null)";
}
template <class T>
requires std::is_arithmetic_v<T> std::string logArg(T v) {
    return std::to_string(v);
}
std::string formatLog(std::string_view format, const std::vector<std::string>& args);
} // namespace detail

// Fills a format with the placeholders "%@", "%s", "%d", "%lu" (each takes the
// next argument as text; "%%" is a percent sign) and logs the line.
template <class... Args> void NSLog(std::string_view format, const Args&... args) {
    logLine(detail::formatLog(format, {detail::logArg(args)...}));
}

template <class... Args> std::string formatString(std::string_view format, const Args&... args) {
    return detail::formatLog(format, {detail::logArg(args)...});
}

} // namespace foundation
