#include "export/TextReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "export/ReportText.h"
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

void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth) {
    Writer w{out, {}};
    w.buffer += lineText(root.name()) + "\n";
    w.buffer += usedOutOf(root.size(), diskSize) + "\n";
    // The rows first, then the columns aligned to the widest of each (the
    // names to at most kNameColumnBound). A row is kept as its level and its
    // three cells (the name, the size, the share), each ended by a newline,
    // which no cell holds; the rows fill chunks of about 64 KiB, so they
    // cost about the text they make without its indentation.
    constexpr size_t kChunkBytes = 64 << 10;
    std::vector<std::string> chunks;
    size_t nameWidth = 0, sizeWidth = 0, shareWidth = 6;
    std::vector<uint32_t> levels;
    std::string shownName;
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
        levels.push_back(static_cast<uint32_t>(stack.size()));
        shownName = lineText(n->name());
        std::string size = sizeText(n->size()), share = shareText(n->size(), top.parentSize);
        nameWidth =
            std::max(nameWidth, std::min(2 * stack.size() + displayWidth(shownName), kNameColumnBound));
        sizeWidth = std::max(sizeWidth, displayWidth(size));
        shareWidth = std::max(shareWidth, displayWidth(share));
        size_t bytes = shownName.size() + size.size() + share.size() + 3;
        if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < bytes) {
            chunks.emplace_back();
            chunks.back().reserve(std::max(kChunkBytes, bytes));
        }
        for (const std::string* cell : {&shownName, &size, &share}) {
            chunks.back() += *cell;
            chunks.back() += '\n';
        }
        if (static_cast<int>(stack.size()) < depth && n->childCount() > 0)
            stack.push_back(Level{n->getNodes(), n->size()});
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
            std::string_view name = cell(), size = cell(), share = cell();
            size_t indent = 2 * size_t{levels[row++]};
            w.buffer.append(indent, ' ');
            w.buffer += name;
            size_t width = std::min(indent + displayWidth(name), nameWidth);
            w.buffer.append(nameWidth - width + 2 + sizeWidth - displayWidth(size), ' ');
            w.buffer += size;
            w.buffer.append(2 + shareWidth - displayWidth(share), ' ');
            w.buffer += share;
            w.buffer += '\n';
            w.flushIfFull();
        }
    }
    w.flush();
}
