#include "export/ScanHeader.h"

#include <cstdio>

#include "export/JsonText.h"

std::string scanHeaderMembers(const ScanHeader& h) {
    std::string out = "\"diskpie\":{\"format\":" + std::to_string(h.format) + ",\"version\":";
    appendJsonString(out, h.version);
    out += ",\"root\":";
    appendJsonString(out, h.deviceRoot);
    out += ",\"sizes\":";
    out += h.diskUsage ? "\"disk usage\"" : "\"file sizes\"";
    out += ",\"capacity\":" + std::to_string(h.capacity) + ",\"scanned\":\"" + scanTimeText(h.scanned) +
           "\",\"unreadableFolders\":" + std::to_string(h.unreadableFolders) + "},";
    return out;
}

std::string scanTimeText(std::time_t t) {
    std::tm tm{};
    char text[32];
    if (!gmtime_r(&t, &tm) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm) == 0) return "";
    return text;
}

std::optional<std::time_t> parseScanTime(std::string_view text) {
    if (text.size() != 20) return std::nullopt;
    std::tm tm{};
    int year, month, day, hour, minute, second;
    char z = 0;
    std::string s(text);
    if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &year, &month, &day, &hour, &minute, &second,
                    &z) != 7 ||
        z != 'Z' || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return timegm(&tm);
}
