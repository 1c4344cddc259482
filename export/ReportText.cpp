#include "export/ReportText.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "model/SizeText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathText.h"

namespace {

// The code point of the UTF-8 sequence at text[i] when it is a bidirectional
// control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069: the
// marks, embeddings, overrides and isolates that reorder what a terminal
// shows), with its length; 0 otherwise.
std::pair<unsigned, size_t> bidiControlAt(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    if (byte(i) == 0xD8 && byte(i + 1) == 0x9C) return {0x061C, 2};
    if (byte(i) != 0xE2) return {0, 0};
    if (byte(i + 1) != 0x80 && byte(i + 1) != 0x81) return {0, 0};
    unsigned code = 0x2000 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    bool bidi = code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
                (code >= 0x2066 && code <= 0x2069);
    return bidi ? std::pair<unsigned, size_t>{code, 3} : std::pair<unsigned, size_t>{0, 0};
}

} // namespace

// Control characters are C0, DEL, C1 and the bidirectional controls: none of
// them reaches the output, so a name can neither drive the terminal, nor
// start a line of its own, nor show its letters in another order.
std::string lineText(std::string_view name) {
    std::string text = validUtf8(name);
    // Bytes that may start something to escape: the rest are copied.
    auto plain = [](unsigned char c) {
        return c >= 0x20 && c != 0x7F && c != '\\' && c != 0xC2 && c != 0xD8 && c != 0xE2;
    };
    if (std::all_of(text.begin(), text.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return text;
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        if (auto [bidi, length] = bidiControlAt(text, i); bidi != 0) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(bidi >> shift) & 15];
            i += length - 1;
            continue;
        }
        // C1 controls are U+0080 to U+009F, written C2 80 to C2 9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            code = static_cast<unsigned char>(text[++i]);
        else if (c >= 0x20 && c != 0x7F && c != '\\') {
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

std::string savedScanTimeText(std::time_t scanned) {
    std::tm tm{};
    char text[32];
    if (!gmtime_r(&scanned, &tm) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &tm) == 0)
        return "";
    return text;
}
