#include "export/JsonWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/uio.h>
#include <thread>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "export/JsonText.h"
#include "export/ScanComparison.h"
#include "model/CountedNode.h"
#include "platform/dispatch/OrderedApply.h"
#include "platform/foundation/PathText.h"

namespace {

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

// Blocks of text, shared by the threads that render pieces of a document
// and the one that writes them.
class BlockPool {
public:
    static constexpr size_t kBlockBytes = 32 << 10;
    // Text rendered and not yet written, at most about this much: past it,
    // a piece's renderer waits for room unless its piece is the one to be
    // written next, which always goes on (the writer waits only for that
    // one). Most pieces are some 100 KiB; a deep tree's hold its long paths,
    // megabytes each, and as many of them in flight as threads would hold
    // hundreds.
    static constexpr size_t kMaxBytesInFlight = size_t{8} << 20;
    void reserve(size_t piece, size_t bytes) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return unlimited_ || inFlight_ < kMaxBytesInFlight || piece <= due_; });
        inFlight_ += bytes;
    }
    void released(size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            inFlight_ -= bytes;
        }
        room_.notify_all();
    }
    // Piece was written: the next one is due.
    void written(size_t piece) {
        {
            std::lock_guard lock(mutex_);
            due_ = piece + 1;
        }
        room_.notify_all();
    }
    // No more waiting (a piece failed: the pieces after it are not written).
    void unlimit() {
        {
            std::lock_guard lock(mutex_);
            unlimited_ = true;
        }
        room_.notify_all();
    }
    std::unique_ptr<char[]> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                std::unique_ptr<char[]> block = std::move(free_.back());
                free_.pop_back();
                return block;
            }
        }
        return std::make_unique_for_overwrite<char[]>(kBlockBytes);
    }
    void give(std::unique_ptr<char[]> block) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(block));
    }

private:
    std::mutex mutex_;
    std::condition_variable room_;
    size_t inFlight_ = 0, due_ = 0;
    bool unlimited_ = false;
    std::vector<std::unique_ptr<char[]>> free_;
};

// The document's stream, written a rendered piece at a time: once the
// stream's own buffer is flushed, each piece's blocks go to its descriptor
// in one writev call rather than one write per block. After a failed call
// (or for a stream without a descriptor) the rest goes through the stream,
// so its error indicator and errno say what failed, as fwrite's would.
class Output {
public:
    explicit Output(std::FILE* out) : out_(out), fd_(fileno(out)) {
        if (fd_ >= 0 && std::fflush(out) != 0) fd_ = -1;
    }
    template <class Blocks> void write(const Blocks& blocks) {
        std::array<iovec, 64> iov;
        size_t n = 0;
        for (const auto& b : blocks) {
            if (b.size == 0) continue;
            iov[n++] = {b.bytes.get(), b.size};
            if (n == iov.size()) {
                write(iov.data(), n);
                n = 0;
            }
        }
        write(iov.data(), n);
    }

private:
    void write(iovec* iov, size_t n) {
        while (n > 0 && fd_ >= 0) {
            ssize_t done = ::writev(fd_, iov, static_cast<int>(n));
            if (done < 0) {
                if (errno == EINTR) continue;
                fd_ = -1;
                break;
            }
            // A short write (a pipe, say): on from where it stopped.
            auto left = static_cast<size_t>(done);
            while (n > 0 && left >= iov->iov_len) {
                left -= iov->iov_len;
                ++iov;
                --n;
            }
            if (n > 0) {
                iov->iov_base = static_cast<char*>(iov->iov_base) + left;
                iov->iov_len -= left;
            }
        }
        for (; n > 0; ++iov, --n)
            std::fwrite(iov->iov_base, 1, iov->iov_len, out_);
    }
    std::FILE* out_;
    int fd_;
};

// Text written as Text is, kept in the pool's blocks (one of its own for a
// write larger than a block), so a rendered piece costs about its own size
// and its blocks are reused once it is written.
class BlockText {
public:
    BlockText(BlockPool& pool, size_t piece) : pool_(&pool), piece_(piece) {}
    char* room(size_t n) {
        if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < n) addBlock(n);
        return blocks_.back().bytes.get() + blocks_.back().size;
    }
    void setEnd(char* end) { blocks_.back().size = static_cast<size_t>(end - blocks_.back().bytes.get()); }
    void append(std::string_view s) {
        while (!s.empty()) {
            if (blocks_.empty() || blocks_.back().size == blocks_.back().capacity) addBlock(1);
            Block& b = blocks_.back();
            size_t n = std::min(s.size(), b.capacity - b.size);
            std::memcpy(b.bytes.get() + b.size, s.data(), n);
            b.size += n;
            s.remove_prefix(n);
        }
    }
    // Writes the text and gives its blocks back.
    void writeTo(Output& out) {
        out.write(blocks_);
        size_t bytes = 0;
        for (Block& b : blocks_) {
            bytes += b.capacity;
            if (b.capacity == BlockPool::kBlockBytes) pool_->give(std::move(b.bytes));
        }
        blocks_.clear();
        pool_->released(bytes);
        pool_->written(piece_);
    }

    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size, capacity;
    };

private:
    void addBlock(size_t n) {
        pool_->reserve(piece_, std::max(n, BlockPool::kBlockBytes));
        if (n > BlockPool::kBlockBytes)
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(n), 0, n});
        else
            blocks_.push_back({pool_->take(), 0, BlockPool::kBlockBytes});
    }
    BlockPool* pool_;
    size_t piece_;
    std::vector<Block> blocks_;
};

// Renders nodes as JSON objects. The escaped paths of the last few
// directories are kept, so a directory's path is built once per run of its
// files even when its subfolders' files come between them.
class JsonRenderer {
public:
    JsonRenderer() = default;
    // The first node opened (the root) starts with these members; with a
    // comparison every node ends with its change.
    explicit JsonRenderer(std::string_view rootMembers, const ScanComparison* comparison = nullptr)
        : rootMembers_(rootMembers), comparison_(comparison) {}
    void compareWith(const ScanComparison* comparison) { comparison_ = comparison; }

    // Renders the subtree of n.
    template <class Out> void render(const ZVDNode& n, Out& out) {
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
    template <class Out> void open(const ZVDNode& n, Out& out) {
        std::string name = n.name();
        // The tree is finished: its files are read without the stripe lock.
        ZVDNode::FilePartsView parts = n.filePartsOfFinishedTree();
        const Directory* dir = parts.atom ? &directory(parts.atom) : nullptr;
        std::string_view key = parts.inDirectory ? n.key() : std::string_view();
        std::string change = comparison_ ? changeMembers(n) : std::string();
        size_t need = 80 + rootMembers_.size() + change.size() + escapedJsonBound(name.size());
        if (dir) need += 16 + escapedJsonBound(key.size());
        // A deep directory's path (tens of kilobytes) is copied apart, block
        // by block, rather than needing room of its own in one block.
        bool pathApart = dir && dir->escaped.size() > kInlinePathBytes;
        if (dir && !pathApart) need += dir->escaped.size();
        char* p = out.room(need);
        *p++ = '{';
        if (!rootMembers_.empty()) {
            std::memcpy(p, rootMembers_.data(), rootMembers_.size());
            p += rootMembers_.size();
            rootMembers_ = {};
        }
        p = put(p, "\"name\":\"");
        const char* escapedName = p;
        p = escapeJson(p, name);
        auto escapedNameBytes = static_cast<size_t>(p - escapedName);
        p = put(p, "\",\"size\":");
        p = putNumber(p, n.size());
        p = put(p, ",\"index\":");
        p = putNumber(p, n.index());
        if (dir) {
            p = put(p, ",\"filename\":\"");
            if (pathApart) {
                // Making room again may move the text: the escaped name is kept aside.
                escapedName_.assign(escapedName, escapedNameBytes);
                escapedName = escapedName_.data();
                out.setEnd(p);
                out.append(dir->escaped);
                p = out.room(need);
            } else {
                std::memcpy(p, dir->escaped.data(), dir->escaped.size());
                p += dir->escaped.size();
            }
            if (parts.inDirectory) {
                if (dir->slash) *p++ = '/';
                // The key is most often the name, escaped above already.
                if (key == name) {
                    std::memcpy(p, escapedName, escapedNameBytes);
                    p += escapedNameBytes;
                } else {
                    p = escapeJson(p, key);
                }
            }
            *p++ = '"';
        }
        std::memcpy(p, change.data(), change.size());
        p += change.size();
        out.setEnd(p);
    }

private:
    // ,"delta": the change in bytes or "new"; ,"gone": the children gone
    // since, with their sizes then.
    std::string changeMembers(const ZVDNode& n) const {
        std::string text = ",\"delta\":";
        std::optional<uint64_t> before = comparison_->sizeBefore(n);
        if (!before)
            text += "\"new\"";
        else if (n.size() >= *before)
            text += std::to_string(n.size() - *before);
        else
            text += "-" + std::to_string(*before - n.size());
        if (const auto* gone = comparison_->goneChildren(n)) {
            text += ",\"gone\":[";
            for (const ScanComparison::Gone& g : *gone) {
                if (&g != &gone->front()) text += ',';
                text += "{\"name\":";
                appendJsonString(text, g.name);
                text += ",\"size\":" + std::to_string(g.size) + "}";
            }
            text += ']';
        }
        return text;
    }

    struct Directory {
        Ref<PathAtom> atom; // held, so the pointer cannot be reused
        std::string escaped;
        bool slash = false; // a key is joined with "/", as appendSlash joins it
    };
    Directory& slotOf(const PathAtom* atom) {
        return directories_[(reinterpret_cast<uintptr_t>(atom) >> 4) % directories_.size()];
    }
    const Directory& directory(const PathAtom* atom) {
        Directory& d = slotOf(atom);
        if (d.atom.get() == atom) return d;
        // Built on a path at hand: an ancestor's (most often the parent's),
        // the names below it joined as appendPath joins them, or where the
        // document goes up a deep chain, a part of the last one built below
        // it. From the top each time, a chain would cost its depth squared.
        up_.clear();
        const Directory* from = nullptr;
        const PathAtom* a = atom;
        auto search = [&](size_t steps) {
            for (; a && up_.size() < steps; a = a->parent()) {
                if (a != atom && slotOf(a).atom.get() == a) {
                    from = &slotOf(a);
                    return;
                }
                up_.push_back(a);
            }
        };
        search(kSearchSteps);
        const Directory* last = last_ < directories_.size() ? &directories_[last_] : nullptr;
        if (!from && a && last && last->atom) {
            if (size_t length = prefixLength(*last, atom); length != std::string::npos) {
                if (last != &d) d.escaped.assign(last->escaped, 0, length);
                d.escaped.resize(length);
                up_.clear();
            } else {
                search(SIZE_MAX);
            }
        } else if (!from) {
            search(SIZE_MAX);
        }
        if (!up_.empty()) {
            bool slash = false;
            if (from) {
                // In place when the ancestor is in this very slot.
                if (from != &d) d.escaped.assign(from->escaped);
                slash = from->slash;
            } else {
                d.escaped.clear();
            }
            for (size_t i = up_.size(); i-- > 0;) {
                if (slash) d.escaped += '/';
                std::string_view name = up_[i]->name();
                size_t at = d.escaped.size();
                d.escaped.resize(at + escapedJsonBound(name.size()));
                d.escaped.resize(
                    static_cast<size_t>(escapeJson(d.escaped.data() + at, name) - d.escaped.data()));
                slash = d.escaped.empty() || d.escaped.back() != '/';
            }
        }
        // An escaped path ends in "/" exactly when the path does.
        d.slash = d.escaped.empty() || d.escaped.back() != '/';
        d.atom = Ref<PathAtom>(const_cast<PathAtom*>(atom));
        last_ = static_cast<size_t>(&d - directories_.data());
        if (d.escaped.capacity() > kInlinePathBytes) keepDeepPathsBounded(d);
        return d;
    }
    // The length of the escaped path of atom when it is an ancestor of
    // below's atom within kSearchSteps levels (its path a part of below's),
    // else npos: below's less each name under atom and the separator
    // before it.
    size_t prefixLength(const Directory& below, const PathAtom* atom) {
        size_t length = below.escaped.size();
        const PathAtom* x = below.atom.get();
        for (size_t steps = 0; x && steps <= kSearchSteps; ++steps) {
            if (x == atom) return length;
            const PathAtom* up = x->parent();
            if (!up) break;
            std::string_view name = x->name();
            scratch_.resize(escapedJsonBound(name.size()));
            length -= static_cast<size_t>(escapeJson(scratch_.data(), name) - scratch_.data());
            if (!endsInSeparator(up)) --length;
            x = up;
        }
        return std::string::npos;
    }
    // Whether a's path ends in "/", as appendPath builds it: a name that
    // does, or an empty one after a separator (any but the top one).
    static bool endsInSeparator(const PathAtom* a) {
        std::string_view name = a->name();
        return name.empty() ? a->parent() != nullptr : name.back() == '/';
    }
    // Deep paths are tens of kilobytes each: past kDeepPathBytes in all,
    // the slots holding them but d are emptied.
    void keepDeepPathsBounded(const Directory& d) {
        size_t held = 0;
        for (const Directory& s : directories_)
            held += s.escaped.capacity();
        if (held <= kDeepPathBytes) return;
        for (Directory& s : directories_) {
            if (&s == &d || s.escaped.capacity() <= kInlinePathBytes) continue;
            s.atom = Ref<PathAtom>();
            std::string().swap(s.escaped);
        }
    }
    static constexpr size_t kInlinePathBytes = 4096;
    static constexpr size_t kDeepPathBytes = 128 << 10;
    // Levels looked through for a path at hand.
    static constexpr size_t kSearchSteps = 1024;
    std::array<Directory, 16> directories_;
    size_t last_ = SIZE_MAX;          // the slot built last
    std::vector<const PathAtom*> up_; // scratch: the atoms from one to the path at hand
    std::string scratch_;
    std::string escapedName_;
    std::string_view rootMembers_;
    const ScanComparison* comparison_ = nullptr;
};

// A piece of the document holds about this many nodes, a node counting
// once more for each kPathBytesPerNode bytes of its filename. A subtree of
// more is large: its own node is planned as literal text and its children
// are listed; a smaller one is rendered whole in a piece, with its siblings.
// Smaller pieces would keep less text in flight but cost more hand-offs; the
// filenames count, as a deep folder's files each hold tens of kilobytes of
// path.
constexpr size_t kPieceNodes = 512;
constexpr size_t kPathBytesPerNode = 256;
// Pieces taken beyond the last one written, per thread: room for a few
// pieces that take longer than the rest without the others waiting.
constexpr size_t kPiecesAhead = 2;

// The weights of nodes as pieces count them, with the path lengths of the
// directories met last (a directory's from its parent's, most often at hand).
class NodeWeights {
public:
    size_t of(const ZVDNode& n) {
        ZVDNode::FilePartsView parts = n.filePartsOfFinishedTree();
        if (!parts.atom) return 1;
        size_t bytes = pathLength(parts.atom) + (parts.inDirectory ? 1 + n.key().size() : 0);
        return std::min(1 + bytes / kPathBytesPerNode, kPieceNodes);
    }

private:
    struct Known {
        const PathAtom* atom = nullptr;
        size_t length = 0;
    };
    Known& slotOf(const PathAtom* atom) {
        return known_[(reinterpret_cast<uintptr_t>(atom) >> 4) % known_.size()];
    }
    size_t pathLength(const PathAtom* atom) {
        if (Known& k = slotOf(atom); k.atom == atom) return k.length;
        up_.clear();
        size_t length = 0;
        for (const PathAtom* a = atom; a; a = a->parent()) {
            if (Known& k = slotOf(a); k.atom == a) {
                length = k.length;
                break;
            }
            up_.push_back(a);
        }
        for (size_t i = up_.size(); i-- > 0;) {
            length += (length ? 1 : 0) + up_[i]->name().size();
            slotOf(up_[i]) = {up_[i], length};
        }
        return length;
    }
    std::array<Known, 256> known_;
    std::vector<const PathAtom*> up_;
};

// A large subtree and its children in getNodes order, each with the
// weight of its subtree (NodeWeights, summed) when it is a small one and 0
// when it is large.
struct Listing {
    const ZVDNode* node;
    std::vector<CountedNode> children;
};
static_assert(kPieceNodes <= CountedNode::kMaxCount, "a small subtree's size fits beside its node");

// Nodes whose subtrees are counted already, with their weights, sorted by
// address.
using Counted = std::vector<std::pair<const ZVDNode*, size_t>>;

// Weighs the subtree of top and appends a listing of each large subtree in
// it to `large`; a node in `counted` is taken as counted and not entered.
// Nothing is kept per small subtree: each node's weight lives only until its
// parent's is complete.
size_t countSubtree(const ZVDNode& top, std::vector<Listing>& large, const Counted& counted) {
    // To visit: a node, and how many nodes were open when it was found (its
    // parent and their ancestors).
    std::vector<std::pair<const ZVDNode*, size_t>> todo{{&top, 0}};
    NodeWeights weights;
    // The open nodes, each the parent of the next; closed holds the counts
    // of the closed children of the open nodes, each open node's from its
    // mark on.
    struct Open {
        const ZVDNode* node;
        size_t nodes; // the weights of itself and its leaves
        size_t mark;
    };
    std::vector<Open> open;
    Counted closed;
    auto close = [&] {
        Open o = open.back();
        open.pop_back();
        auto first = closed.begin() + static_cast<ptrdiff_t>(o.mark);
        for (auto c = first; c != closed.end(); ++c)
            o.nodes += c->second;
        if (o.nodes > kPieceNodes) {
            std::sort(first, closed.end());
            Listing l{o.node, {}};
            std::vector<Ref<ZVDNode>> children = o.node->getNodes();
            l.children.reserve(children.size());
            for (const Ref<ZVDNode>& c : children) {
                size_t nodes;
                if (c->childCount() == 0)
                    nodes = weights.of(*c);
                else
                    nodes =
                        std::lower_bound(first, closed.end(), c.get(), [](const auto& e, const ZVDNode* x) {
                            return e.first < x;
                        })->second;
                l.children.emplace_back(c.get(), nodes > kPieceNodes ? 0 : nodes);
            }
            large.push_back(std::move(l));
        }
        closed.erase(first, closed.end());
        closed.emplace_back(o.node, o.nodes);
    };
    while (!todo.empty()) {
        auto [n, depth] = todo.back();
        todo.pop_back();
        while (open.size() > depth)
            close();
        auto done = std::lower_bound(counted.begin(), counted.end(), n,
                                     [](const auto& c, const ZVDNode* x) { return c.first < x; });
        if (done != counted.end() && done->first == n) {
            closed.push_back(*done);
            continue;
        }
        size_t leaves = 0;
        size_t first = todo.size();
        n->forEachChild([&](const ZVDNode& c) {
            if (c.childCount() == 0)
                leaves += weights.of(c);
            else
                todo.emplace_back(&c, open.size() + 1);
        });
        // Visited in the order they are stored, which is about the order of
        // their memory.
        std::reverse(todo.begin() + static_cast<ptrdiff_t>(first), todo.end());
        open.push_back({n, 1 + leaves, closed.size()});
    }
    while (!open.empty())
        close();
    return closed.back().second;
}

// The listings of the large subtrees of the tree of root, sorted by
// address; none when the whole tree is small.
std::vector<Listing> listLargeSubtrees(const ZVDNode& root, unsigned threads) {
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
    std::vector<std::vector<Listing>> parts(level.size());
    Counted counted(level.size());
    if (threads > 1 && level.size() > 1) {
        dispatch::applyInRuns(level.size(), threads, 256, [&](size_t i) {
            counted[i] = {level[i], countSubtree(*level[i], parts[i], {})};
        });
        std::sort(counted.begin(), counted.end());
    } else {
        counted.clear();
    }
    std::vector<Listing> large;
    countSubtree(root, large, counted);
    for (std::vector<Listing>& part : parts)
        std::move(part.begin(), part.end(), std::back_inserter(large));
    std::sort(large.begin(), large.end(), [](const Listing& a, const Listing& b) { return a.node < b.node; });
    return large;
}

} // namespace

void writeJson(std::FILE* out, const ZVDNode& root, const ScanHeader* header,
               const ScanComparison* comparison) {
    std::string headerMembers = header ? scanHeaderMembers(*header) : std::string();
    // The calling thread mostly writes what the others render: with more
    // than one CPU, one renderer more than the CPUs keeps them all busy.
    unsigned cpus = dispatch::usableCpus();
    unsigned threads = std::clamp(cpus > 1 ? cpus + 1 : 1u, 1u, 16u);
#if defined(__GLIBC__)
    // The scan's transient memory is free by now; what of it the allocator
    // still holds goes back before the writer's own is made.
    malloc_trim(0);
#endif
    std::vector<Listing> listings = listLargeSubtrees(root, threads);
    // A small tree is rendered here at once.
    if (listings.empty()) {
        Text text;
        JsonRenderer(headerMembers, comparison).render(root, text);
        text.append("\n");
        std::fwrite(text.data(), 1, text.size(), out);
        return;
    }
    // The document is cut into pieces in order, each a run of segments:
    // literal text (the large subtrees' own nodes, their brackets and the
    // commas between them) or a run of a listing's small children. The
    // pieces are rendered on several threads and written in order, a bounded
    // number ahead of the writer.
    struct Segment {
        const Listing* listing; // null: literal[begin, end)
        size_t begin, end;
    };
    std::vector<Segment> segments;
    std::vector<size_t> pieceStarts{0}; // each piece's first segment, then the end
    Text literal;
    {
        auto listingOf = [&](const ZVDNode* n) -> const Listing& {
            return *std::lower_bound(listings.begin(), listings.end(), n,
                                     [](const Listing& l, const ZVDNode* x) { return l.node < x; });
        };
        size_t textBegin = 0; // literal text not yet in a segment starts here
        auto takeText = [&] {
            if (literal.size() > textBegin) segments.push_back({nullptr, textBegin, literal.size()});
            textBegin = literal.size();
        };
        JsonRenderer planner(headerMembers, comparison);
        struct Level {
            const Listing* listing;
            size_t next = 0;
        };
        std::vector<Level> stack;
        auto enter = [&](const Listing& l) {
            planner.open(*l.node, literal);
            literal.append(",\"children\":[");
            stack.push_back(Level{&l, 0});
        };
        size_t weight = 0; // of the last piece
        enter(listingOf(&root));
        while (!stack.empty()) {
            Level& top = stack.back();
            const Listing* l = top.listing;
            if (top.next == l->children.size()) {
                literal.append("]}");
                stack.pop_back();
                continue;
            }
            size_t i = top.next++;
            CountedNode child = l->children[i];
            size_t nodes = child.count();
            if (nodes == 0) {
                if (i > 0) literal.append(",");
                enter(listingOf(child.node())); // may move the stack: top is not used after it
                continue;
            }
            if (weight > 0 && weight + nodes > kPieceNodes) {
                pieceStarts.push_back(segments.size());
                weight = 0;
            }
            takeText();
            if (segments.size() > pieceStarts.back() && segments.back().listing == l &&
                segments.back().end == i)
                segments.back().end = i + 1;
            else
                segments.push_back({l, i, i + 1});
            weight += nodes;
        }
        literal.append("\n");
        takeText();
        pieceStarts.push_back(segments.size());
    }

    auto renderPiece = [&](size_t p, BlockText& into, JsonRenderer& renderer) {
        for (size_t s = pieceStarts[p]; s < pieceStarts[p + 1]; ++s) {
            const Segment& segment = segments[s];
            if (!segment.listing) {
                into.append(std::string_view(literal.data() + segment.begin, segment.end - segment.begin));
                continue;
            }
            for (size_t i = segment.begin; i < segment.end; ++i) {
                if (i > 0) into.append(",");
                renderer.render(*segment.listing->children[i].node(), into);
            }
        }
    };
    // The text in flight is at most `ahead` pieces, in blocks that are
    // reused once written.
    std::vector<JsonRenderer> renderers(threads);
    for (JsonRenderer& r : renderers)
        r.compareWith(comparison);
    BlockPool pool;
    Output output(out);
    dispatch::applyOrdered<BlockText>(
        pieceStarts.size() - 1, threads, kPiecesAhead * threads,
        [&](size_t p, unsigned worker) {
            BlockText text(pool, p);
            try {
                renderPiece(p, text, renderers[worker]);
            } catch (...) {
                pool.unlimit();
                throw;
            }
            return text;
        },
        [&](size_t, BlockText&& rendered) { rendered.writeTo(output); });
}
