#include "export/ReportText.h"

#include <algorithm>
#include <cmath>

#include "model/SizeText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathText.h"

// Control characters are C0, DEL and C1: none of them reaches the output,
// so a name can neither drive the terminal nor start a line of its own.
std::string lineText(std::string_view name) {
    std::string text = validUtf8(name);
    auto plain = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '\\' && c != 0xC2; };
    if (std::all_of(text.begin(), text.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return text;
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        // C1 controls are U+0080 to U+009F, written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            code = static_cast<unsigned char>(text[++i]);
        else if (plain(c) || c == 0xC2) {
            out += static_cast<char>(c);
            continue;
        }
        if (code == '\\') {
            out += "\\\\";
            continue;
        }
        out += "\\x";
        out += hex[code >> 4];
        out += hex[code & 15];
    }
    return out;
}

std::string usedOutOf(uint64_t used, uint64_t diskSize) {
    return foundation::formatString("%@ used out of %@", sizeText(used), sizeText(diskSize));
}

// A share of the parent with one fraction digit; one too small to show as
// 0.1 is written "<0.1%" rather than rounded to nothing or up.
std::string shareText(uint64_t size, uint64_t parentSize) {
    double share = parentSize ? 100.0 * static_cast<double>(size) / static_cast<double>(parentSize) : 0.0;
    if (share > 0 && share < 0.1) return "<" + foundation::formatOneFractionDigit(0.1) + "%";
    return foundation::formatOneFractionDigit(std::round(share * 10) / 10) + "%";
}
