// Finding nodes of a size tree by name, for every front end.
//
// A pattern is a glob when it holds any of "*", "?" or "[" (it then matches a
// whole name: "*" any run of characters, "?" one character, "[abc]", "[a-z]"
// and "[!abc]" one of a set), else a fragment found anywhere in a name. Both
// ignore the case of ASCII letters; other characters compare byte by byte.
// The root itself is never a match; every node below it is, folders and
// categories as well as files.
//
// findNodes searches on the calling thread. NodeFinder searches on a thread of
// its own: each find() cancels the search before it and calls back from that
// thread when it has finished. The tree must not change while a search runs:
// call cancel(), which waits for the running search to stop, before changing it
// (never from the callback). A search of a million nodes takes one or two
// frames on a few cores (bench/node_finder.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "model/ZVDNode.h"

namespace browse {

// A name pattern as described above.
class NamePattern {
public:
    explicit NamePattern(std::string_view pattern);
    bool matches(std::string_view name) const;
    bool isGlob() const { return glob_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_; // lower-cased
    bool glob_ = false;
};

struct FindMatch {
    NodePath path; // the root first, the match last
    uint64_t size = 0;
    // The match's names below the root joined by "/", as the command line's
    // --delete takes them ("Applications/Maps").
    std::string categoryPath() const;
};

struct FindResult {
    // Largest first, equal sizes by category path. Where equal sizes straddle
    // the limit, which of them are kept is fixed for a tree, not by name.
    std::vector<FindMatch> matches;
    uint64_t total = 0;     // every match, those left out of matches too
    bool cancelled = false; // stopped early: matches and total are partial
    uint64_t more() const { return total - matches.size(); }
};

// The default number of matches kept.
constexpr size_t kFindLimit = 300;

// The nodes below root whose names match, at most limit of them; stops early
// (cancelled set) once *cancel is true. An empty pattern finds nothing.
FindResult findNodes(const Ref<ZVDNode>& root, std::string_view pattern, size_t limit = kFindLimit,
                     const std::atomic<bool>* cancel = nullptr);

class NodeFinder {
public:
    // Called on the finder's thread with the number find() returned.
    using Callback = std::function<void(uint64_t search, FindResult result)>;

    NodeFinder();
    ~NodeFinder(); // cancels and waits
    NodeFinder(const NodeFinder&) = delete;
    NodeFinder& operator=(const NodeFinder&) = delete;

    // Starts a search below root in place of any search before it, which is
    // cancelled (its callback does not come). Returns the search's number.
    uint64_t find(Ref<ZVDNode> root, std::string pattern, Callback done, size_t limit = kFindLimit);
    // Cancels the search waiting or running and returns once none runs.
    void cancel();

private:
    void run();
    struct Request {
        Ref<ZVDNode> root;
        std::string pattern;
        Callback done;
        size_t limit = kFindLimit;
        uint64_t number = 0;
    };
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::vector<Request> pending_; // at most one
    uint64_t next_ = 0;
    bool running_ = false;
    bool quit_ = false;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

} // namespace browse
