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

} // namespace

void writeReport(std::FILE* out, const ZVDNode& root, uint64_t diskSize, int depth) {
    Writer w{out, {}};
    w.buffer += lineText(root.name()) + "\n";
    w.buffer += usedOutOf(root.size(), diskSize) + "\n";
    // The rows first, then the columns aligned to the widest of each. A row
    // is kept as its three cells (the indented name, the size, the share),
    // each ended by a newline, which no cell holds; the rows fill chunks
    // of about 64 KiB, so they cost about the text they make.
    constexpr size_t kChunkBytes = 64 << 10;
    std::vector<std::string> chunks;
    size_t nameWidth = 0, sizeWidth = 0, shareWidth = 6;
    std::string indented;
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
        indented.assign(2 * stack.size(), ' ');
        indented += lineText(n->name());
        std::string size = sizeText(n->size()), share = shareText(n->size(), top.parentSize);
        nameWidth = std::max(nameWidth, displayWidth(indented));
        sizeWidth = std::max(sizeWidth, displayWidth(size));
        shareWidth = std::max(shareWidth, displayWidth(share));
        size_t bytes = indented.size() + size.size() + share.size() + 3;
        if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < bytes) {
            chunks.emplace_back();
            chunks.back().reserve(std::max(kChunkBytes, bytes));
        }
        for (const std::string* cell : {&indented, &size, &share}) {
            chunks.back() += *cell;
            chunks.back() += '\n';
        }
        if (static_cast<int>(stack.size()) < depth && n->childCount() > 0)
            stack.push_back(Level{n->getNodes(), n->size()});
    }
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
            w.buffer += name;
            w.buffer.append(nameWidth - displayWidth(name) + 2 + sizeWidth - displayWidth(size), ' ');
            w.buffer += size;
            w.buffer.append(2 + shareWidth - displayWidth(share), ' ');
            w.buffer += share;
            w.buffer += '\n';
            w.flushIfFull();
        }
    }
    w.flush();
}
