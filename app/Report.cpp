#include "app/Report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/SizeText.h"
#include "platform/dispatch/OrderedApply.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathText.h"
#include "scan/ScanSession.h"

namespace {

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

namespace {

// Renders nodes as JSON objects. Files of one directory share its atom, so
// its path is built once per run of such files.
class JsonRenderer {
public:
    // Renders the subtree of n into out. For each child, skip(child, comma)
    // may take the child, and the comma before it, over (true) instead of
    // letting them be rendered here.
    template <class Skip> void render(const ZVDNode& n, std::string& out, Skip&& skip) {
        // An explicit stack of child lists, so a very deep tree does not recurse.
        struct Level {
            std::vector<Ref<ZVDNode>> children;
            size_t next = 0;
        };
        std::vector<Level> stack;
        auto enter = [&](const ZVDNode& x) {
            open(x, out);
            if (x.childCount() == 0) {
                out += '}';
                return;
            }
            out += ",\"children\":[";
            stack.push_back(Level{x.getNodes(), 0});
        };
        enter(n);
        while (!stack.empty()) {
            Level& top = stack.back();
            if (top.next == top.children.size()) {
                out += "]}";
                stack.pop_back();
                continue;
            }
            bool comma = top.next > 0;
            Ref<ZVDNode> child = top.children[top.next++];
            if (skip(*child, comma)) continue;
            if (comma) out += ',';
            enter(*child);
        }
    }

private:
    void open(const ZVDNode& n, std::string& b) {
        b += "{\"name\":";
        appendJsonString(b, n.name());
        b += ",\"size\":";
        appendNumber(b, n.size());
        b += ",\"index\":";
        appendNumber(b, n.index());
        ZVDNode::FileParts parts = n.fileParts();
        if (!parts.atom) return;
        if (parts.atom.get() != cachedAtom_) {
            cachedPath_ = parts.atom->path();
            cachedAtom_ = parts.atom; // held, so the pointer cannot be reused
        }
        filename_ = cachedPath_;
        if (parts.inDirectory) {
            appendSlash(filename_);
            filename_ += n.key();
        }
        b += ",\"filename\":";
        appendJsonString(b, filename_);
    }

    Ref<PathAtom> cachedAtom_;
    std::string cachedPath_;
    std::string filename_;
};

// The nodes whose subtrees hold more than limit nodes, and the node counts of
// the other inner nodes directly below them (the pieces the writer cuts).
struct SubtreeSizes {
    std::unordered_set<const ZVDNode*> large;
    std::unordered_map<const ZVDNode*, size_t> smallBelowLarge;
};

SubtreeSizes measureSubtrees(const ZVDNode& root, size_t limit) {
    SubtreeSizes sizes;
    struct Frame {
        const ZVDNode* node;
        std::vector<const ZVDNode*> children;
        size_t next = 0;
        size_t count = 1;
        std::vector<std::pair<const ZVDNode*, size_t>> smallInner;
    };
    auto frame = [](const ZVDNode& n) {
        Frame f{&n, {}, 0, 1, {}};
        f.children.reserve(n.childCount());
        n.forEachChild([&](const ZVDNode& c) { f.children.push_back(&c); });
        return f;
    };
    std::vector<Frame> stack;
    stack.push_back(frame(root));
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.children.size()) {
            const ZVDNode* c = top.children[top.next++];
            if (c->childCount() == 0)
                ++top.count;
            else
                stack.push_back(frame(*c));
            continue;
        }
        const ZVDNode* node = top.node;
        size_t count = top.count;
        if (count > limit) {
            sizes.large.insert(node);
            for (auto& [child, n] : top.smallInner)
                sizes.smallBelowLarge.emplace(child, n);
        }
        stack.pop_back();
        if (stack.empty()) break;
        stack.back().count += count;
        if (count <= limit) stack.back().smallInner.emplace_back(node, count);
    }
    return sizes;
}

} // namespace

void writeJson(std::FILE* out, const ZVDNode& root) {
    // The document is cut into pieces in order: text for the nodes of large
    // subtrees, and whole small subtrees. The subtrees are rendered on several
    // threads and written in order, a bounded number ahead of the writer.
    constexpr size_t kPieceNodes = 512;
    SubtreeSizes sizes = measureSubtrees(root, kPieceNodes);
    const auto& large = sizes.large;
    // A piece is literal text, or nodes rendered later: a run of sibling
    // leaves and small subtrees of about kPieceNodes nodes in all, with the
    // comma before the first when it needs one.
    struct Piece {
        std::string text;
        std::vector<const ZVDNode*> nodes;
        bool comma = false;
        size_t weight = 0;
    };
    std::vector<Piece> pieces;
    std::string text;
    auto flushText = [&] {
        if (!text.empty()) pieces.push_back({std::move(text), {}, false, 0});
        text.clear();
    };
    auto cut = [&](const ZVDNode& child, bool comma) {
        if (large.count(&child)) return false;
        size_t weight = 1;
        if (auto it = sizes.smallBelowLarge.find(&child); it != sizes.smallBelowLarge.end())
            weight = it->second;
        // Nothing written since the last piece: child is its next sibling.
        if (text.empty() && !pieces.empty() && !pieces.back().nodes.empty() &&
            pieces.back().weight + weight <= kPieceNodes) {
            pieces.back().nodes.push_back(&child);
            pieces.back().weight += weight;
            return true;
        }
        flushText();
        pieces.push_back({{}, {&child}, comma, weight});
        return true;
    };
    JsonRenderer planner;
    if (large.count(&root))
        planner.render(root, text, cut);
    else
        pieces.push_back({{}, {&root}, false, 1});
    text += '\n';
    flushText();
    auto renderPiece = [](JsonRenderer& r, const Piece& p, std::string& into) {
        bool comma = p.comma;
        for (const ZVDNode* n : p.nodes) {
            if (comma) into += ',';
            comma = true;
            r.render(*n, into, [](const ZVDNode&, bool) { return false; });
        }
    };

    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    if (pieces.size() < 2) threads = 1;
    std::vector<JsonRenderer> renderers(threads);
    // Rendered text goes into recycled buffers, so memory stays at about
    // `ahead` pieces and is not scattered over the threads' heaps.
    std::mutex spareMutex;
    std::vector<std::string> spare;
    dispatch::applyOrdered<std::string>(
        pieces.size(), threads, size_t{threads} + 4,
        [&](size_t i, unsigned worker) {
            if (pieces[i].nodes.empty()) return std::move(pieces[i].text);
            std::string buffer;
            {
                std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    buffer = std::move(spare.back());
                    spare.pop_back();
                }
            }
            renderPiece(renderers[worker], pieces[i], buffer);
            return buffer;
        },
        [&](size_t i, std::string&& rendered) {
            std::fwrite(rendered.data(), 1, rendered.size(), out);
            if (pieces[i].nodes.empty()) return;
            rendered.clear();
            std::lock_guard lock(spareMutex);
            spare.push_back(std::move(rendered));
        });
}

namespace {

// A name as one report line shows it: valid UTF-8, with control characters
// (C0, DEL, C1) and the backslash written as escapes, so a name can neither
// drive the terminal nor start a line of its own.
std::string reportName(std::string_view name) {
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

// Columns are measured in characters: code points, not bytes.
size_t displayWidth(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// A share of the parent with one fraction digit; one too small to show as
// 0.1 is written "<0.1%" rather than rounded to nothing or up.
std::string shareText(uint64_t size, uint64_t parentSize) {
    double share = parentSize ? 100.0 * static_cast<double>(size) / static_cast<double>(parentSize) : 0.0;
    if (share > 0 && share < 0.1) return "<" + foundation::formatOneFractionDigit(0.1) + "%";
    return foundation::formatOneFractionDigit(std::round(share * 10) / 10) + "%";
}

} // namespace

void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth) {
    Writer w{out, {}};
    w.buffer += reportName(root.name()) + "\n";
    w.buffer += usedOutOf(root.size(), diskSize) + "\n";
    // The rows first, then the columns aligned to the widest of each.
    struct Row {
        std::string name; // indented
        std::string size, share;
    };
    std::vector<Row> rows;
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
        rows.push_back(Row{std::string(2 * stack.size(), ' ') + reportName(n->name()), sizeText(n->size()),
                           shareText(n->size(), top.parentSize)});
        if (static_cast<int>(stack.size()) < depth && n->childCount() > 0)
            stack.push_back(Level{n->getNodes(), n->size()});
    }
    size_t nameWidth = 0, sizeWidth = 0, shareWidth = 6;
    for (const Row& r : rows) {
        nameWidth = std::max(nameWidth, displayWidth(r.name));
        sizeWidth = std::max(sizeWidth, displayWidth(r.size));
        shareWidth = std::max(shareWidth, displayWidth(r.share));
    }
    for (const Row& r : rows) {
        w.buffer += r.name;
        w.buffer.append(nameWidth - displayWidth(r.name) + 2 + sizeWidth - displayWidth(r.size), ' ');
        w.buffer += r.size;
        w.buffer.append(2 + shareWidth - displayWidth(r.share), ' ');
        w.buffer += r.share + "\n";
        w.flushIfFull();
    }
    w.flush();
}

std::string lineText(std::string_view text) {
    return reportName(text);
}
