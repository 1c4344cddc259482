#include "tui/DisplayText.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "export/ReportText.h"
#include "platform/foundation/PathText.h"

namespace {

// The code point of a valid sequence of the given length.
char32_t decode(std::string_view s, size_t i, size_t len) {
    auto b = [&](size_t k) { return char32_t(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
    case 1:
        return b(0);
    case 2:
        return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
        return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
        return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

int codeWidth(char32_t c) {
    if (c < 0x80) return c >= 0x20 && c != 0x7F ? 1 : -1;
    return wcwidth(static_cast<wchar_t>(c));
}

// Each character of valid UTF-8 text with its byte offset, length and cells.
struct Piece {
    size_t at, len;
    int cells;
};
std::vector<Piece> pieces(std::string_view s) {
    std::vector<Piece> out;
    for (size_t i = 0; i < s.size();) {
        size_t len = utf8SequenceLength(s, i);
        if (len == 0) len = 1;
        int w = codeWidth(decode(s, i, len));
        out.push_back({i, len, w < 0 ? 1 : w});
        i += len;
    }
    return out;
}

} // namespace

std::string displayName(std::string_view name) {
    std::string text = lineText(name);
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        size_t len = std::max<size_t>(utf8SequenceLength(text, i), 1);
        if (len > 1 && wcwidth(static_cast<wchar_t>(decode(text, i, len))) < 0)
            out += "\uFFFD";
        else
            out.append(text, i, len);
        i += len;
    }
    return out;
}

size_t cellWidth(std::string_view utf8) {
    size_t n = 0;
    for (const Piece& p : pieces(utf8))
        n += size_t(p.cells);
    return n;
}

namespace {

// The text cut to the cells, keeping its start or (fromEnd) its end.
std::string fit(std::string_view utf8, size_t cells, bool unicode, bool fromEnd) {
    std::vector<Piece> ps = pieces(utf8);
    size_t total = 0;
    for (const Piece& p : ps)
        total += size_t(p.cells);
    if (total <= cells) return std::string(utf8);
    if (cells == 0) return std::string();
    const char* mark = unicode ? "\u2026" : "~";
    // The pieces kept, one cell left for the mark.
    size_t used = 0, kept = 0;
    for (; kept < ps.size(); ++kept) {
        const Piece& p = ps[fromEnd ? ps.size() - 1 - kept : kept];
        if (used + size_t(p.cells) > cells - 1) break;
        used += size_t(p.cells);
    }
    if (fromEnd) return mark + std::string(kept ? utf8.substr(ps[ps.size() - kept].at) : std::string_view());
    return std::string(utf8.substr(0, kept ? ps[kept - 1].at + ps[kept - 1].len : 0)) + mark;
}

} // namespace

std::string fitCells(std::string_view utf8, size_t cells, bool unicode) {
    return fit(utf8, cells, unicode, false);
}

std::string fitCellsFromEnd(std::string_view utf8, size_t cells, bool unicode) {
    return fit(utf8, cells, unicode, true);
}

std::vector<std::string> wrapCells(std::string_view utf8, size_t cells) {
    std::vector<std::string> lines;
    std::vector<Piece> ps = pieces(utf8);
    cells = std::max<size_t>(cells, 1);
    size_t start = 0; // the piece the line starts at
    while (start < ps.size()) {
        size_t used = 0, end = start, lastSpace = 0;
        bool space = false;
        while (end < ps.size() && used + size_t(ps[end].cells) <= cells) {
            if (utf8[ps[end].at] == ' ') lastSpace = end, space = true;
            used += size_t(ps[end].cells);
            ++end;
        }
        if (end == start) ++end; // a character wider than the line
        size_t next = end;
        if (end < ps.size() && space && lastSpace > start) end = lastSpace, next = lastSpace + 1;
        size_t from = ps[start].at, to = end < ps.size() ? ps[end].at : utf8.size();
        std::string line(utf8.substr(from, to - from));
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        lines.push_back(std::move(line));
        start = next;
        while (start < ps.size() && utf8[ps[start].at] == ' ')
            ++start;
    }
    return lines;
}
