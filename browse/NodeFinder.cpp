#include "browse/NodeFinder.h"

#include <algorithm>
#include <array>

#include "platform/dispatch/Dispatch.h"

namespace browse {

namespace {

constexpr std::array<unsigned char, 256> lowerTable() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c)
        t[size_t(c)] = (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a')
                                              : static_cast<unsigned char>(c);
    return t;
}
constexpr std::array<unsigned char, 256> kLower = lowerTable();

unsigned char lower(char c) {
    return kLower[static_cast<unsigned char>(c)];
}

// The fragment (lower-cased) anywhere in the name, ignoring ASCII case.
bool containsFolded(std::string_view name, std::string_view fragment) {
    if (fragment.size() > name.size()) return false;
    const unsigned char first = static_cast<unsigned char>(fragment[0]);
    const size_t last = name.size() - fragment.size();
    for (size_t i = 0; i <= last; ++i) {
        if (lower(name[i]) != first) continue;
        size_t j = 1;
        while (j < fragment.size() && lower(name[i + j]) == static_cast<unsigned char>(fragment[j]))
            ++j;
        if (j == fragment.size()) return true;
    }
    return false;
}

// One glob set at pattern[p] (just after "["): whether c is in it, and where
// the set ends (past "]"); a "[" without its "]" stands for itself.
bool inSet(std::string_view pattern, size_t& p, unsigned char c, bool& valid) {
    size_t i = p;
    bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
    if (negate) ++i;
    bool found = false;
    bool firstItem = true;
    while (i < pattern.size() && (pattern[i] != ']' || firstItem)) {
        firstItem = false;
        unsigned char lo = static_cast<unsigned char>(pattern[i]);
        unsigned char hi = lo;
        if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
            hi = static_cast<unsigned char>(pattern[i + 2]);
            i += 2;
        }
        if (c >= lo && c <= hi) found = true;
        ++i;
    }
    if (i >= pattern.size()) {
        valid = false;
        return false;
    }
    valid = true;
    p = i + 1;
    return found != negate;
}

// The whole name against a lower-cased glob: "*" backtracks to the last star
// only, which suffices for globs (no star can need an earlier one back).
bool globMatches(std::string_view pattern, std::string_view name) {
    size_t p = 0, n = 0;
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        unsigned char c = lower(name[n]);
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++n;
                continue;
            }
            if (pc == '[') {
                size_t q = p + 1;
                bool valid = false;
                bool hit = inSet(pattern, q, c, valid);
                if (valid && hit) {
                    p = q;
                    ++n;
                    continue;
                }
                if (!valid && c == '[') {
                    ++p;
                    ++n;
                    continue;
                }
            } else if (static_cast<unsigned char>(pc) == c) {
                ++p;
                ++n;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        p = starP;
        n = ++starN;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

struct Candidate {
    uint64_t size;
    uintptr_t tie; // among equal sizes the lower is kept: the node's address, fixed for a tree
    std::vector<const ZVDNode*> path;
};

// The heap's top is the candidate to drop first.
bool dropsBefore(const Candidate& a, const Candidate& b) {
    if (a.size != b.size) return a.size > b.size;
    return a.tie < b.tie;
}

// The largest matches met so far, and how many there were.
struct Kept {
    size_t limit = 0;
    std::vector<Candidate> heap;
    uint64_t total = 0;
    void offer(uint64_t size, uintptr_t tie, const std::vector<const ZVDNode*>& path) {
        if (heap.size() < limit) {
            heap.push_back({size, tie, path});
            std::push_heap(heap.begin(), heap.end(), dropsBefore);
        } else if (limit > 0 && dropsBefore({size, tie, {}}, heap.front())) {
            std::pop_heap(heap.begin(), heap.end(), dropsBefore);
            heap.back() = {size, tie, path};
            std::push_heap(heap.begin(), heap.end(), dropsBefore);
        }
    }
};

// The nodes near the root, opened before the threads start: each with the
// index of its parent among them (the root has none). The unopened ones are
// the subtrees the threads share.
struct Unit {
    const ZVDNode* node;
    uint32_t parent;
    uint32_t depth;
};
constexpr uint32_t kNoParent = ~uint32_t{0};

// The path from the root to units[u], into path.
void unitPath(const std::vector<Unit>& units, uint32_t u, std::vector<const ZVDNode*>& path) {
    path.assign(units[u].depth + 1, nullptr);
    for (uint32_t p = u, d = units[u].depth + 1; p != kNoParent; p = units[p].parent)
        path[--d] = units[p].node;
}

// One thread's walk buffers, kept from subtree to subtree.
struct Walker {
    std::vector<std::pair<const ZVDNode*, uint32_t>> stack;
    std::vector<const ZVDNode*> path;
};

void offerIfMatch(const NamePattern& match, const ZVDNode* node, const std::vector<const ZVDNode*>& path,
                  Kept& kept) {
    if (!match.matches(node->key())) return;
    ++kept.total;
    kept.offer(node->size(), reinterpret_cast<uintptr_t>(node), path);
}

// Searches the subtree of units[u], the unit itself included.
bool searchSubtree(const std::vector<Unit>& units, uint32_t u, const NamePattern& match, Kept& kept,
                   Walker& w, const std::atomic<bool>* cancel) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return false;
    unitPath(units, u, w.path);
    w.path.pop_back();
    w.stack.clear();
    w.stack.emplace_back(units[u].node, units[u].depth);
    uint32_t steps = 0;
    while (!w.stack.empty()) {
        if ((++steps & 1023) == 0 && cancel && cancel->load(std::memory_order_relaxed)) return false;
        auto [node, depth] = w.stack.back();
        w.stack.pop_back();
        w.path.resize(depth);
        w.path.push_back(node);
        offerIfMatch(match, node, w.path, kept);
        if (node->childCount() > 0)
            node->forEachChild([&w, depth](const ZVDNode& c) { w.stack.emplace_back(&c, depth + 1); });
    }
    return true;
}

// The CPUs this process may run on (its affinity mask), at most 8.
unsigned searchThreads() {
    return std::clamp(dispatch::usableCpus(), 1u, 8u);
}

} // namespace

NamePattern::NamePattern(std::string_view pattern) {
    text_.reserve(pattern.size());
    for (char c : pattern)
        text_ += static_cast<char>(lower(c));
    glob_ = text_.find_first_of("*?[") != std::string::npos;
}

bool NamePattern::matches(std::string_view name) const {
    if (text_.empty()) return false;
    return glob_ ? globMatches(text_, name) : containsFolded(name, text_);
}

std::string FindMatch::categoryPath() const {
    std::string s;
    for (size_t i = 1; i < path.size(); ++i) {
        if (i > 1) s += '/';
        s += path[i]->key();
    }
    return s;
}

FindResult findNodes(const Ref<ZVDNode>& root, std::string_view pattern, size_t limit,
                     const std::atomic<bool>* cancel) {
    FindResult result;
    NamePattern match(pattern);
    if (!root || match.empty()) return result;

    // The subtrees larger (in bytes) than a small share of the whole are
    // opened here, largest first, so that no thread is left with most of
    // the tree; the opened nodes are matched on the way.
    const unsigned threads = searchThreads();
    const uint64_t share = std::max<uint64_t>(root->size() / (uint64_t(threads) * 4), 1);
    constexpr size_t kMaxUnits = size_t{1} << 20;
    Kept top;
    top.limit = limit;
    std::vector<Unit> units{{root.get(), kNoParent, 0}};
    std::vector<uint8_t> opened{0};
    auto bySize = [&units](uint32_t a, uint32_t b) { return units[a].node->size() < units[b].node->size(); };
    std::vector<uint32_t> largest{0};
    std::vector<const ZVDNode*> path;
    while (!largest.empty() && units.size() < kMaxUnits) {
        std::pop_heap(largest.begin(), largest.end(), bySize);
        uint32_t u = largest.back();
        largest.pop_back();
        opened[u] = 1;
        const ZVDNode* node = units[u].node;
        if (u != 0) {
            unitPath(units, u, path);
            offerIfMatch(match, node, path, top);
        }
        uint32_t depth = units[u].depth + 1;
        node->forEachChild([&](const ZVDNode& c) {
            units.push_back({&c, u, depth});
            opened.push_back(0);
            if (c.size() > share && c.childCount() > 0) {
                largest.push_back(uint32_t(units.size() - 1));
                std::push_heap(largest.begin(), largest.end(), bySize);
            }
        });
    }
    std::vector<uint32_t> subtrees;
    for (uint32_t u = 0; u < units.size(); ++u)
        if (!opened[u]) subtrees.push_back(u);
    // The large ones first, so that the last taken are small.
    auto large = std::stable_partition(subtrees.begin(), subtrees.end(), [&units, share](uint32_t u) {
        return units[u].node->size() > share / 16;
    });
    std::sort(subtrees.begin(), large,
              [&units](uint32_t a, uint32_t b) { return units[a].node->size() > units[b].node->size(); });

    std::vector<Kept> kept(std::min<size_t>(threads, std::max<size_t>(subtrees.size() / 4, 1)));
    std::atomic<size_t> nextSubtree{0};
    std::atomic<bool> stopped{false};
    auto work = [&](Kept& mine) {
        mine.limit = limit;
        Walker walker;
        for (size_t i; (i = nextSubtree.fetch_add(1)) < subtrees.size();)
            if (!searchSubtree(units, subtrees[i], match, mine, walker, cancel)) {
                stopped = true;
                return;
            }
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < kept.size(); ++t)
        pool.emplace_back(work, std::ref(kept[t]));
    work(kept[0]);
    for (std::thread& t : pool)
        t.join();
    result.cancelled = stopped.load();
    for (Kept& k : kept) {
        top.total += k.total;
        for (Candidate& c : k.heap)
            top.offer(c.size, c.tie, c.path);
    }
    result.total = top.total;
    result.matches.reserve(top.heap.size());
    for (Candidate& c : top.heap) {
        FindMatch m;
        m.size = c.size;
        m.path.reserve(c.path.size());
        for (const ZVDNode* n : c.path)
            m.path.push_back(Ref<ZVDNode>(const_cast<ZVDNode*>(n)));
        result.matches.push_back(std::move(m));
    }
    // Largest first, equal sizes by category path.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(result.matches.size());
    for (size_t i = 0; i < result.matches.size(); ++i)
        keys.emplace_back(result.matches[i].categoryPath(), i);
    std::sort(keys.begin(), keys.end(), [&result](const auto& a, const auto& b) {
        uint64_t sa = result.matches[a.second].size, sb = result.matches[b.second].size;
        if (sa != sb) return sa > sb;
        return a.first < b.first;
    });
    std::vector<FindMatch> sorted;
    sorted.reserve(keys.size());
    for (const auto& k : keys)
        sorted.push_back(std::move(result.matches[k.second]));
    result.matches = std::move(sorted);
    return result;
}

NodeFinder::NodeFinder() : thread_([this] { run(); }) {}

NodeFinder::~NodeFinder() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        pending_.clear();
        cancel_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t NodeFinder::find(Ref<ZVDNode> root, std::string pattern, Callback done, size_t limit) {
    uint64_t number;
    {
        std::lock_guard lock(mutex_);
        number = ++next_;
        pending_.clear();
        pending_.push_back({std::move(root), std::move(pattern), std::move(done), limit, number});
        cancel_ = true;
    }
    wake_.notify_all();
    return number;
}

void NodeFinder::cancel() {
    std::unique_lock lock(mutex_);
    pending_.clear();
    cancel_ = true;
    idle_.wait(lock, [this] { return !running_; });
}

void NodeFinder::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return quit_ || !pending_.empty(); });
        if (quit_) return;
        Request request = std::move(pending_.front());
        pending_.clear();
        cancel_ = false;
        running_ = true;
        lock.unlock();
        FindResult result = findNodes(request.root, request.pattern, request.limit, &cancel_);
        // A search cancelled or replaced meanwhile reports nothing.
        bool report = !result.cancelled;
        if (report) request.done(request.number, std::move(result));
        request = Request();
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }
}

} // namespace browse
