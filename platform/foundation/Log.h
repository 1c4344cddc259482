// The system log: one line per message, to syslog, and to stderr when it is
// a terminal. Tests install a capture hook to read the lines.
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
