#include "app/Report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/SizeText.h"
#include "platform/dispatch/OrderedApply.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NumberFormatter.h"
#include "platform/foundation/PathText.h"
#include "scan/ScanSession.h"

namespace {

// True when none of the eight bytes needs a look: no control character, no
// byte of 0x80 or above, no quote and no backslash.
bool plainWord(uint64_t w) {
    constexpr uint64_t k01 = 0x0101010101010101ull, k80 = 0x8080808080808080ull;
    auto anyZero = [](uint64_t v) { return (v - k01) & ~v & k80; };
    uint64_t below20 = (w - k01 * 0x20) & ~w & k80;
    return ((w & k80) | below20 | anyZero(w ^ (k01 * '"')) | anyZero(w ^ (k01 * '\\'))) == 0;
}

bool plainByte(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

// The most bytes escape() writes for n bytes (a control character becomes
// six).
constexpr size_t escapedBound(size_t n) {
    return 6 * n;
}

// Writes the JSON string body of s (no quotes) at p and returns its end:
// valid UTF-8, each byte that starts no valid sequence replaced by U+FFFD,
// quote, backslash and control characters escaped. Escaping a + "/" + b
// gives escaped a, "/", escaped b: no sequence reaches over an ASCII byte,
// which lets a directory's path be escaped once for all of its files.
char* escape(char* p, std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t run = i;
        for (uint64_t w; run + 8 <= s.size(); run += 8) {
            std::memcpy(&w, s.data() + run, 8);
            if (!plainWord(w)) break;
        }
        while (run < s.size() && plainByte(static_cast<unsigned char>(s[run])))
            ++run;
        if (run > i) {
            std::memcpy(p, s.data() + i, run - i);
            p += run - i;
            i = run;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            std::memcpy(p, "\xEF\xBF\xBD", 3);
            p += 3;
            ++i;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* hex = "0123456789abcdef";
            std::memcpy(p, "\\u00", 4);
            p[4] = hex[c >> 4];
            p[5] = hex[c & 15];
            p += 6;
        } else {
            std::memcpy(p, s.data() + i, n);
            p += n;
        }
        i += n;
    }
    return p;
}

template <size_t N> char* put(char* p, const char (&literal)[N]) {
    std::memcpy(p, literal, N - 1);
    return p + N - 1;
}

char* putNumber(char* p, uint64_t v) {
    return std::to_chars(p, p + 20, v).ptr;
}

// A growing byte buffer whose callers make room once for several writes,
// without the bytes being cleared first.
class Text {
public:
    // At least n writable bytes at the end; setEnd then marks how many were used.
    char* room(size_t n) {
        if (capacity_ - size_ < n) grow(n);
        return bytes_.get() + size_;
    }
    void setEnd(char* end) { size_ = static_cast<size_t>(end - bytes_.get()); }
    void append(std::string_view s) {
        char* p = room(s.size());
        std::memcpy(p, s.data(), s.size());
        size_ += s.size();
    }
    const char* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }

private:
    void grow(size_t n) {
        size_t capacity = std::max({capacity_ * 2, size_ + n, size_t{4096}});
        auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        capacity_ = capacity;
    }
    std::unique_ptr<char[]> bytes_;
    size_t size_ = 0, capacity_ = 0;
};

// Renders nodes as JSON objects. The escaped paths of the last few
// directories are kept, so a directory's path is built once per run of its
// files even when its subfolders' files come between them.
class JsonRenderer {
public:
    // Renders the subtree of n.
    void render(const ZVDNode& n, Text& out) {
        // An explicit stack of child lists, so a very deep tree does not recurse.
        struct Level {
            std::vector<Ref<ZVDNode>> children;
            size_t next = 0;
        };
        std::vector<Level> stack;
        auto enter = [&](const ZVDNode& x) {
            open(x, out);
            if (x.childCount() == 0) {
                out.append("}");
                return;
            }
            out.append(",\"children\":[");
            stack.push_back(Level{x.getNodes(), 0});
        };
        enter(n);
        while (!stack.empty()) {
            Level& top = stack.back();
            if (top.next == top.children.size()) {
                out.append("]}");
                stack.pop_back();
                continue;
            }
            if (top.next > 0) out.append(",");
            Ref<ZVDNode> child = std::move(top.children[top.next++]);
            enter(*child); // may move the stack: top is not used after it
        }
    }

    // The object's members up to its filename; neither its children nor the
    // closing brace.
    void open(const ZVDNode& n, Text& out) {
        std::string name = n.name();
        ZVDNode::FileParts parts = n.fileParts();
        const Directory* dir = parts.atom ? &directory(std::move(parts.atom)) : nullptr;
        std::string_view key = parts.inDirectory ? n.key() : std::string_view();
        size_t need = 80 + escapedBound(name.size());
        if (dir) need += 16 + dir->escaped.size() + escapedBound(key.size());
        char* p = out.room(need);
        p = put(p, "{\"name\":\"");
        p = escape(p, name);
        p = put(p, "\",\"size\":");
        p = putNumber(p, n.size());
        p = put(p, ",\"index\":");
        p = putNumber(p, n.index());
        if (dir) {
            p = put(p, ",\"filename\":\"");
            std::memcpy(p, dir->escaped.data(), dir->escaped.size());
            p += dir->escaped.size();
            if (parts.inDirectory) {
                if (dir->slash) *p++ = '/';
                p = escape(p, key);
            }
            *p++ = '"';
        }
        out.setEnd(p);
    }

private:
    struct Directory {
        Ref<PathAtom> atom; // held, so the pointer cannot be reused
        std::string escaped;
        bool slash = false; // a key is joined with "/", as appendSlash joins it
    };
    const Directory& directory(Ref<PathAtom> atom) {
        Directory& d = directories_[(reinterpret_cast<uintptr_t>(atom.get()) >> 4) % directories_.size()];
        if (d.atom == atom) return d;
        std::string path = atom->path();
        d.slash = path.empty() || path.back() != '/';
        d.escaped.resize(escapedBound(path.size()));
        d.escaped.resize(static_cast<size_t>(escape(d.escaped.data(), path) - d.escaped.data()));
        d.atom = std::move(atom);
        return d;
    }
    std::array<Directory, 16> directories_;
};

// The inner nodes (those with children) in depth-first order, so that each
// subtree's entries are contiguous: its number of nodes (at most 2^32 - 1,
// enough to tell a piece), and the entry after its last one.
struct Subtree {
    const ZVDNode* node;
    uint32_t nodes;
    uint32_t end;
};
// The most entries the 32-bit ends can index.
constexpr size_t kMaxSubtrees = UINT32_MAX;

// Subtrees counted already, by node.
using Counted = std::vector<std::pair<const ZVDNode*, std::vector<Subtree>*>>;

// Appends the entries of the subtree of top, each end holding the number of
// entries of its subtree; those in `counted` are moved from there.
void countSubtree(const ZVDNode& top, std::vector<Subtree>& entries, const Counted& counted) {
    std::vector<std::pair<const ZVDNode*, size_t>> todo{{&top, SIZE_MAX}};
    // Entries not yet totalled, each the parent of the next: a node's
    // subtree is complete once the walk comes back to its parent.
    std::vector<size_t> open;
    auto addTo = [&](size_t parent, size_t child) {
        Subtree& p = entries[parent];
        p.nodes =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{p.nodes} + entries[child].nodes, UINT32_MAX));
        p.end += entries[child].end;
    };
    auto close = [&] {
        size_t done = open.back();
        open.pop_back();
        if (!open.empty()) addTo(open.back(), done);
    };
    while (!todo.empty()) {
        auto [n, parent] = todo.back();
        todo.pop_back();
        while (!open.empty() && open.back() != parent)
            close();
        size_t self = entries.size();
        auto done = std::lower_bound(counted.begin(), counted.end(), n,
                                     [](const auto& c, const ZVDNode* x) { return c.first < x; });
        if (done != counted.end() && done->first == n) {
            entries.insert(entries.end(), done->second->begin(), done->second->end());
            std::vector<Subtree>().swap(*done->second); // its memory goes back now
            if (!open.empty()) addTo(open.back(), self);
            continue;
        }
        size_t leaves = 0;
        size_t first = todo.size();
        n->forEachChild([&](const ZVDNode& c) {
            if (c.childCount() == 0)
                ++leaves;
            else
                todo.emplace_back(&c, self);
        });
        // Visited in the order they are stored, which is about the order of
        // their memory.
        std::reverse(todo.begin() + static_cast<ptrdiff_t>(first), todo.end());
        entries.push_back({n, static_cast<uint32_t>(std::min<size_t>(1 + leaves, UINT32_MAX)), 1});
        open.push_back(self);
    }
    while (!open.empty())
        close();
}

std::vector<Subtree> measureSubtrees(const ZVDNode& root, unsigned threads) {
    // The subtrees a few levels down are counted side by side: the levels
    // from the root are taken breadth first until enough inner nodes wait,
    // and their subtrees shared out in runs.
    std::vector<const ZVDNode*> level{&root};
    size_t expanded = 0;
    while (!level.empty() && level.size() < 64 * size_t{threads} && expanded < 16384) {
        std::vector<const ZVDNode*> next;
        for (const ZVDNode* n : level)
            n->forEachChild([&](const ZVDNode& c) {
                if (c.childCount() > 0) next.push_back(&c);
            });
        expanded += level.size();
        level = std::move(next);
    }
    std::vector<std::vector<Subtree>> parts(level.size());
    Counted counted;
    size_t total = 0;
    if (threads > 1 && level.size() > 1) {
        dispatch::applyInRuns(level.size(), threads, 256, [&](size_t i) {
            countSubtree(*level[i], parts[i], {});
            parts[i].shrink_to_fit();
        });
        for (size_t i = 0; i < level.size(); ++i) {
            counted.emplace_back(level[i], &parts[i]);
            total += parts[i].size();
        }
        std::sort(counted.begin(), counted.end());
    }
    std::vector<Subtree> entries;
    entries.reserve(total + expanded);
    countSubtree(root, entries, counted);
    if (entries.size() >= kMaxSubtrees) return {};
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].end += static_cast<uint32_t>(i);
    return entries;
}

} // namespace

void writeJson(std::FILE* out, const ZVDNode& root) {
    // The document is cut into pieces in order: text for the nodes of large
    // subtrees, and runs of sibling small subtrees of about kPieceNodes nodes
    // in all. The runs are rendered on several threads and written in order,
    // a bounded number ahead of the writer.
    constexpr size_t kPieceNodes = 512;
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);

    std::vector<Subtree> subtrees = measureSubtrees(root, threads);
    // A small tree is rendered here at once (as is one too large to plan).
    if (subtrees.empty() || subtrees[0].nodes <= kPieceNodes) {
        Text text;
        JsonRenderer().render(root, text);
        text.append("\n");
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    // A piece is a run of items in document order, about kPieceNodes nodes
    // in all, each one word: a small subtree to render (the node's address,
    // kComma when a comma goes before it), or literal text (kText and where
    // it ends in `literal`, shifted; it starts where the text before it
    // ended).
    constexpr uintptr_t kComma = 1, kText = 2;
    static_assert(alignof(ZVDNode) >= 4, "two low bits of a node's address are free");
    struct Piece {
        std::vector<uintptr_t> items;
        size_t weight = 0;
        size_t textBegin = 0; // where its first text starts in `literal`
    };
    std::vector<Piece> pieces;
    std::string literal;
    {
        // The large subtrees' nodes are listed side by side first, each
        // child with its entry (none for a leaf); then the planner walks them
        // in listing order, writing their nodes' text and cutting off the
        // small subtrees below them.
        std::vector<size_t> large;
        for (size_t e = 0; e < subtrees.size(); ++e)
            if (subtrees[e].nodes > kPieceNodes) large.push_back(e);
        constexpr uint32_t kLeaf = UINT32_MAX;
        struct Listing {
            std::vector<Ref<ZVDNode>> children;
            std::vector<uint32_t> entries; // kLeaf for a leaf
        };
        std::vector<Listing> listings(large.size());
        dispatch::applyInRuns(large.size(), threads, 16, [&](size_t k) {
            size_t e = large[k];
            std::vector<std::pair<const ZVDNode*, uint32_t>> inner;
            for (uint32_t i = static_cast<uint32_t>(e) + 1; i < subtrees[e].end; i = subtrees[i].end)
                inner.emplace_back(subtrees[i].node, i);
            std::sort(inner.begin(), inner.end());
            Listing& l = listings[k];
            l.children = subtrees[e].node->getNodes();
            l.entries.reserve(l.children.size());
            for (const Ref<ZVDNode>& c : l.children) {
                auto it = std::lower_bound(inner.begin(), inner.end(),
                                           std::pair<const ZVDNode*, uint32_t>(c.get(), 0));
                l.entries.push_back(it != inner.end() && it->first == c.get() ? it->second : kLeaf);
            }
        });
        Text text; // not yet in an item
        JsonRenderer planner;
        auto takeText = [&](Piece& into) {
            if (text.empty()) return;
            literal.append(text.data(), text.size());
            into.items.push_back(literal.size() << 2 | kText);
            text.clear();
        };
        struct Level {
            const Listing* listing;
            size_t next = 0;
        };
        std::vector<Level> stack;
        auto enter = [&](size_t entry) {
            planner.open(*subtrees[entry].node, text);
            text.append(",\"children\":[");
            size_t k =
                static_cast<size_t>(std::lower_bound(large.begin(), large.end(), entry) - large.begin());
            stack.push_back(Level{&listings[k], 0});
        };
        enter(0);
        while (!stack.empty()) {
            Level& top = stack.back();
            if (top.next == top.listing->children.size()) {
                text.append("]}");
                stack.pop_back();
                continue;
            }
            bool comma = top.next > 0;
            const ZVDNode* child = top.listing->children[top.next].get();
            size_t entry = top.listing->entries[top.next++];
            size_t weight = 1;
            if (entry != kLeaf) {
                if (subtrees[entry].nodes > kPieceNodes) {
                    if (comma) text.append(",");
                    enter(entry); // may move the stack: top is not used after it
                    continue;
                }
                weight = subtrees[entry].nodes;
            }
            if (pieces.empty() || pieces.back().weight + weight > kPieceNodes)
                pieces.push_back({{}, 0, literal.size()});
            takeText(pieces.back());
            pieces.back().items.push_back(reinterpret_cast<uintptr_t>(child) | (comma ? kComma : 0));
            pieces.back().weight += weight;
        }
        text.append("\n");
        if (pieces.empty()) pieces.push_back({{}, 0, literal.size()});
        takeText(pieces.back());
        // Each node listed is held once more; letting them go is many
        // scattered writes, shared out too.
        dispatch::applyInRuns(listings.size(), threads, 16, [&](size_t k) { listings[k] = {}; });
    }
    subtrees = {};
#if defined(__GLIBC__)
    // What the planning freed goes back before the rendered text is made, so
    // that the peak is the tree and the larger of the two, not their sum.
    malloc_trim(0);
#endif

    auto renderPiece = [&](size_t i, Text& into, JsonRenderer& renderer) {
        size_t textBegin = pieces[i].textBegin;
        for (uintptr_t item : pieces[i].items) {
            if (item & kText) {
                size_t end = item >> 2;
                into.append(std::string_view(literal).substr(textBegin, end - textBegin));
                textBegin = end;
                continue;
            }
            if (item & kComma) into.append(",");
            renderer.render(*reinterpret_cast<const ZVDNode*>(item & ~(kComma | kText)), into);
        }
    };
    // Rendered text goes into recycled buffers, so memory stays at about
    // `ahead` pieces and is not scattered over the threads' heaps.
    std::vector<JsonRenderer> renderers(threads);
    std::mutex spareMutex;
    std::vector<Text> spare;
    dispatch::applyOrdered<Text>(
        pieces.size(), threads, size_t{threads} + 4,
        [&](size_t i, unsigned worker) {
            Text buffer;
            {
                std::lock_guard lock(spareMutex);
                if (!spare.empty()) {
                    buffer = std::move(spare.back());
                    spare.pop_back();
                }
            }
            renderPiece(i, buffer, renderers[worker]);
            return buffer;
        },
        [&](size_t, Text&& rendered) {
            std::fwrite(rendered.data(), 1, rendered.size(), out);
            rendered.clear();
            std::lock_guard lock(spareMutex);
            spare.push_back(std::move(rendered));
        });
}

namespace {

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
