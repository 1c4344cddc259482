#include "app/Report.h"

#include <charconv>
#include <vector>

#include "model/SizeText.h"
#include "platform/foundation/Log.h"

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return 0;
    if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return 0;
    return n;
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Runs of plain ASCII need no check.
        size_t run = i;
        while (run < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

struct Writer {
    std::FILE* out;
    std::string buffer;
    void flushIfFull() {
        if (buffer.size() >= (1u << 16)) flush();
    }
    void flush() {
        std::fwrite(buffer.data(), 1, buffer.size(), out);
        buffer.clear();
    }
};

void appendNumber(std::string& out, uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

} // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        size_t n = utf8SequenceLength(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

void writeJson(std::FILE* out, const ZVDNode& root) {
    Writer w{out, {}};
    // Files of one directory share its atom: its path is built once.
    const PathAtom* cachedAtom = nullptr;
    std::string cachedPath;
    std::string filename;
    auto open = [&](const ZVDNode& n) {
        std::string& b = w.buffer;
        b += "{\"name\":";
        appendJsonString(b, n.name());
        b += ",\"size\":";
        appendNumber(b, n.size());
        b += ",\"index\":";
        appendNumber(b, n.index());
        ZVDNode::FileParts parts = n.fileParts();
        if (parts.atom) {
            if (parts.atom.get() != cachedAtom) {
                cachedPath = parts.atom->path();
                cachedAtom = parts.atom.get();
            }
            filename = cachedPath;
            if (parts.inDirectory) {
                if (filename.empty() || filename.back() != '/') filename += '/';
                filename += n.key();
            }
            b += ",\"filename\":";
            appendJsonString(b, filename);
        }
    };
    // An explicit stack of child lists, so a very deep tree does not recurse.
    struct Level {
        std::vector<Ref<ZVDNode>> children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](const ZVDNode& n) {
        open(n);
        if (n.childCount() == 0) {
            w.buffer += '}';
            return;
        }
        w.buffer += ",\"children\":[";
        stack.push_back(Level{n.getNodes(), 0});
    };
    enter(root);
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            w.buffer += "]}";
            stack.pop_back();
            continue;
        }
        if (top.next > 0) w.buffer += ',';
        Ref<ZVDNode> child = top.children[top.next++];
        enter(*child);
        w.flushIfFull();
    }
    w.buffer += '\n';
    w.flush();
}

void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth) {
    Writer w{out, {}};
    w.buffer += validUtf8(root.name()) + "\n";
    w.buffer += foundation::formatString("%@ used out of %@", sizeText(root.size()), sizeText(diskSize)) + "\n";
    struct Level {
        std::vector<Ref<ZVDNode>> children;
        uint64_t parentSize;
        size_t next = 0;
    };
    std::vector<Level> stack;
    if (depth > 0) stack.push_back(Level{root.getNodes(), root.size()});
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            stack.pop_back();
            continue;
        }
        Ref<ZVDNode> n = top.children[top.next++];
        double share = top.parentSize ? 100.0 * static_cast<double>(n->size()) / static_cast<double>(top.parentSize) : 0.0;
        char pct[32];
        std::snprintf(pct, sizeof pct, "%5.1f%%", share);
        w.buffer += std::string(2 * stack.size(), ' ') + validUtf8(n->name()) + "  " + sizeText(n->size()) + "  " + pct + "\n";
        if (static_cast<int>(stack.size()) < depth && n->childCount() > 0)
            stack.push_back(Level{n->getNodes(), n->size()});
        w.flushIfFull();
    }
    w.flush();
}
