#include "export/NcduExport.h"

#include <string>
#include <vector>

#include "export/JsonText.h"

namespace {

void appendEntry(std::string& out, const ZVDNode& n, uint64_t ownSize) {
    out += "{\"name\":";
    appendJsonString(out, n.name());
    std::string size = std::to_string(ownSize);
    out += ",\"asize\":" + size + ",\"dsize\":" + size + "}";
}

// The node's size less its children's, 0 when they add up to more.
uint64_t ownSize(const ZVDNode& n, const std::vector<Ref<ZVDNode>>& children) {
    uint64_t sum = 0;
    for (const Ref<ZVDNode>& c : children)
        sum = sum + c->size() < sum ? UINT64_MAX : sum + c->size();
    return n.size() > sum ? n.size() - sum : 0;
}

} // namespace

void writeNcdu(std::FILE* out, const ZVDNode& root, const ScanHeader* header) {
    std::string text = "[1,2,{\"progname\":\"diskpie\",\"progver\":";
    appendJsonString(text, header ? header->version : std::string());
    text += ",\"timestamp\":" + std::to_string(header ? header->scanned : 0) + "},\n";
    // An explicit stack of child lists, so a deep tree does not recurse.
    struct Level {
        std::vector<Ref<ZVDNode>> children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    auto enter = [&](const ZVDNode& n) {
        std::vector<Ref<ZVDNode>> children = n.getNodes();
        if (children.empty() && &n != &root) {
            appendEntry(text, n, n.size());
            return;
        }
        // The root is a folder even when empty: ncdu wants one to open.
        text += '[';
        appendEntry(text, n, ownSize(n, children));
        stack.push_back(Level{std::move(children), 0});
    };
    enter(root);
    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next == top.children.size()) {
            text += ']';
            stack.pop_back();
            continue;
        }
        text += ",\n";
        Ref<ZVDNode> child = top.children[top.next++];
        enter(*child); // may move the stack: top is not used after it
        if (text.size() >= (1u << 16)) {
            std::fwrite(text.data(), 1, text.size(), out);
            text.clear();
        }
    }
    text += "]\n";
    std::fwrite(text.data(), 1, text.size(), out);
}
