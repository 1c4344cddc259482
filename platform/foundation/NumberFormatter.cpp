#include "platform/foundation/NumberFormatter.h"

#include <charconv>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace foundation {

namespace {
std::mutex& markMutex() {
    static std::mutex m;
    return m;
}
std::string& markOverride() {
    static std::string s;
    return s;
}
std::string localeMark() {
    static const std::string mark = [] {
        locale_t loc = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
        if (!loc) return std::string(".");
        std::string m = nl_langinfo_l(RADIXCHAR, loc);
        freelocale(loc);
        return m.empty() ? std::string(".") : m;
    }();
    return mark;
}
} // namespace

std::string userDecimalMark() {
    {
        std::lock_guard lock(markMutex());
        if (!markOverride().empty()) return markOverride();
    }
    return localeMark();
}

void setDecimalMarkOverride(const std::string& mark) {
    std::lock_guard lock(markMutex());
    markOverride() = mark;
}

std::string formatOneFractionDigit(double v) {
    // to_chars is exact and locale-independent: the nearest one-digit value,
    // an exact tie going to the even digit.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
    std::string s(buf, res.ptr);
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    auto dot = s.find('.');
    if (dot != std::string::npos) s.replace(dot, 1, userDecimalMark());
    return s;
}

} // namespace foundation
