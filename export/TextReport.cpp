#include "export/TextReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "export/ReportText.h"
#include "export/ScanComparison.h"
#include "model/SizeText.h"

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

// Columns are measured in characters: code points, not bytes.
size_t displayWidth(std::string_view utf8) {
    size_t n = 0;
    for (unsigned char c : utf8)
        n += (c & 0xC0) != 0x80;
    return n;
}

// The name column is padded to the widest name up to this many columns; a
// wider (or deeper) one pushes only its own line's size to the right, so the
// padding of a line stays bounded however deep the tree is.
constexpr size_t kNameColumnBound = 80;

} // namespace

void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth,
                 const ScanComparison* comparison) {
    Writer w{out, {}};
    w.buffer += lineText(root.name()) + "\n";
    w.buffer += usedOutOf(root.size(), diskSize) + "\n";
    if (comparison)
        w.buffer +=
            "Change since the earlier scan: " + changeText(comparison->sizeBefore(root), root.size()) + "\n";
    // The rows first, then the columns aligned to the widest of each (the
    // names to at most kNameColumnBound). A row is kept as its level and its
    // cells (the name, the size, the share and, comparing, the change), each
    // ended by a newline, which no cell holds; the rows fill chunks of about
    // 64 KiB, so they cost about the text they make without its indentation.
    constexpr size_t kChunkBytes = 64 << 10;
    std::vector<std::string> chunks;
    size_t nameWidth = 0, sizeWidth = 0, shareWidth = 6, changeWidth = 0;
    std::vector<uint32_t> levels;
    auto addRow = [&](size_t level, std::string_view name, const std::string& size, const std::string& share,
                      const std::string& change) {
        levels.push_back(static_cast<uint32_t>(level));
        const std::string shownName = lineText(name);
        nameWidth = std::max(nameWidth, std::min(2 * level + displayWidth(shownName), kNameColumnBound));
        sizeWidth = std::max(sizeWidth, displayWidth(size));
        shareWidth = std::max(shareWidth, displayWidth(share));
        changeWidth = std::max(changeWidth, displayWidth(change));
        size_t bytes = shownName.size() + size.size() + share.size() + change.size() + 4;
        if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < bytes) {
            chunks.emplace_back();
            chunks.back().reserve(std::max(kChunkBytes, bytes));
        }
        for (const std::string* cell : {&shownName, &size, &share, &change}) {
            chunks.back() += *cell;
            chunks.back() += '\n';
        }
    };
    struct Level {
        const ZVDNode* parent;
        std::vector<Ref<ZVDNode>> children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    if (depth > 0) stack.push_back(Level{&root, root.getNodes()});
    const std::string none;
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            // What went from the folder since the earlier scan, after what it holds.
            if (const auto* gone = comparison ? comparison->goneChildren(*top.parent) : nullptr)
                for (const ScanComparison::Gone& g : *gone)
                    addRow(stack.size(), g.name, sizeText(0), shareText(0, top.parent->size()), "gone");
            stack.pop_back();
            continue;
        }
        Ref<ZVDNode> n = top.children[top.next++];
        addRow(stack.size(), n->name(), sizeText(n->size()), shareText(n->size(), top.parent->size()),
               comparison ? changeText(comparison->sizeBefore(*n), n->size()) : none);
        if (static_cast<int>(stack.size()) < depth && (n->childCount() > 0 || comparison))
            stack.push_back(Level{n.get(), n->getNodes()});
    }
    size_t row = 0;
    for (const std::string& chunk : chunks) {
        std::string_view rest = chunk;
        auto cell = [&] {
            size_t end = rest.find('\n');
            std::string_view text = rest.substr(0, end);
            rest.remove_prefix(end + 1);
            return text;
        };
        while (!rest.empty()) {
            std::string_view name = cell(), size = cell(), share = cell(), change = cell();
            size_t indent = 2 * size_t{levels[row++]};
            w.buffer.append(indent, ' ');
            w.buffer += name;
            size_t width = std::min(indent + displayWidth(name), nameWidth);
            w.buffer.append(nameWidth - width + 2 + sizeWidth - displayWidth(size), ' ');
            w.buffer += size;
            w.buffer.append(2 + shareWidth - displayWidth(share), ' ');
            w.buffer += share;
            if (comparison) {
                w.buffer.append(2 + changeWidth - displayWidth(change), ' ');
                w.buffer += change;
            }
            w.buffer += '\n';
            w.flushIfFull();
        }
    }
    w.flush();
}
