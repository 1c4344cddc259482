#include "export/JsonLoader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "model/PathAtom.h"

namespace {

struct BadDocument {
    std::string message;
};

// One node as read, before the tree is made: strings point into the
// document, unescaped in place.
struct Record {
    std::string_view name, filename;
    uint64_t size = 0, index = 0;
    size_t parent = 0;
    unsigned seen = 0; // the members met, as bits
};
enum Member : unsigned { kName = 1, kSize = 2, kIndex = 4, kFilename = 8, kChildren = 16, kHeader = 32 };

class Parser {
public:
    Parser(std::string& text, const LoadLimits& limits)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

    std::vector<Record> records;
    std::optional<ScanHeader> header;

    void parse() {
        if (peek() != '{') fail("not a saved scan: the document is not a JSON object");
        ++p_;
        records.push_back({});
        struct Frame {
            size_t record;
            size_t members = 0, children = 0;
            bool inChildren = false;
        };
        std::vector<Frame> frames{{0}};
        while (!frames.empty()) {
            Frame& f = frames.back();
            char c = peek();
            if (f.inChildren) {
                if (c == ']') {
                    ++p_;
                    f.inChildren = false;
                    continue;
                }
                if (f.children++ > 0) c = afterComma("expected ',' or ']' after a child");
                if (c != '{') fail("a child that is not an object");
                ++p_;
                if (frames.size() >= limits_.maxDepth)
                    fail("the nodes nest deeper than " + std::to_string(limits_.maxDepth) + " levels");
                size_t parent = f.record;
                records.push_back({});
                records.back().parent = parent;
                frames.push_back({records.size() - 1}); // f is not used after this
                continue;
            }
            if (c == '}') {
                const Record& r = records[f.record];
                if (!(r.seen & kName)) fail("a node without a name");
                if (!(r.seen & kSize)) fail("a node without a size");
                if (!(r.seen & kIndex)) fail("a node without an index");
                ++p_;
                frames.pop_back();
                continue;
            }
            if (f.members++ > 0) c = afterComma("expected ',' or '}' after a member");
            if (c != '"') fail("expected a member name");
            std::string_view key = string();
            expect(':');
            Record& r = records[f.record];
            if (key == "name") {
                once(r, kName, key);
                r.name = stringValue("name");
                if (f.record != 0 && r.name.find('/') != std::string_view::npos)
                    fail("a node's name holds a '/'");
            } else if (key == "size") {
                once(r, kSize, key);
                r.size = numberValue("size");
            } else if (key == "index") {
                once(r, kIndex, key);
                r.index = numberValue("index");
            } else if (key == "filename") {
                once(r, kFilename, key);
                r.filename = stringValue("filename");
            } else if (key == "children") {
                once(r, kChildren, key);
                if (peek() != '[') fail("children is not an array");
                ++p_;
                f.inChildren = true;
            } else if (key == "diskpie" && f.record == 0) {
                once(r, kHeader, key);
                parseHeader();
            } else {
                skipValue(frames.size());
            }
        }
        skipSpace();
        if (p_ != end_) fail("text after the document");
    }

private:
    [[noreturn]] void fail(const std::string& message) {
        auto at = static_cast<size_t>(p_ - begin_);
        if (p_ >= end_) throw BadDocument{"the document ends early, at byte " + std::to_string(at)};
        throw BadDocument{message + " (at byte " + std::to_string(at) + ")"};
    }
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }
    char peek() {
        skipSpace();
        if (p_ == end_) fail("");
        return *p_;
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++p_;
    }
    // Past the ',' that must come next (else fails with the message); the
    // character after it.
    char afterComma(const char* message) {
        if (peek() != ',') fail(message);
        ++p_;
        return peek();
    }
    void once(Record& r, unsigned bit, std::string_view key) {
        if (r.seen & bit) fail("a node with two members \"" + std::string(key) + "\"");
        r.seen |= bit;
    }

    static void appendUtf8(char*& w, uint32_t code) {
        if (code < 0x80) {
            *w++ = static_cast<char>(code);
        } else if (code < 0x800) {
            *w++ = static_cast<char>(0xC0 | code >> 6);
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *w++ = static_cast<char>(0xE0 | code >> 12);
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | code >> 18);
            *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    uint32_t hex4() {
        if (end_ - p_ < 4) {
            p_ = end_;
            fail("");
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            char c = *p_;
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                fail("a bad \\u escape");
        }
        return v;
    }

    // The string at p_ (a quote), unescaped over its own text: an escape is
    // never shorter than what it stands for.
    std::string_view string() {
        ++p_;
        char* w = p_;
        const char* start = w;
        for (;;) {
            const char* r = p_;
            while (r < end_ && *r != '"' && *r != '\\' && static_cast<unsigned char>(*r) >= 0x20)
                ++r;
            if (w != p_) std::memmove(w, p_, static_cast<size_t>(r - p_));
            w += r - p_;
            p_ = const_cast<char*>(r);
            if (static_cast<size_t>(w - start) > limits_.maxStringBytes)
                fail("a string longer than " + std::to_string(limits_.maxStringBytes) + " bytes");
            if (p_ == end_) fail("");
            if (*p_ == '"') {
                ++p_;
                return {start, static_cast<size_t>(w - start)};
            }
            if (*p_ != '\\') fail("a control character in a string");
            if (++p_ == end_) fail("");
            char e = *p_++;
            switch (e) {
            case '"':
            case '\\':
            case '/':
                *w++ = e;
                break;
            case 'b':
                *w++ = '\b';
                break;
            case 'f':
                *w++ = '\f';
                break;
            case 'n':
                *w++ = '\n';
                break;
            case 'r':
                *w++ = '\r';
                break;
            case 't':
                *w++ = '\t';
                break;
            case 'u': {
                uint32_t code = hex4();
                if (code >= 0xD800 && code < 0xDC00 && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                    char* back = p_;
                    p_ += 2;
                    uint32_t low = hex4();
                    if (low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        p_ = back;
                }
                if (code >= 0xD800 && code < 0xE000) code = 0xFFFD; // a lone surrogate
                appendUtf8(w, code);
                break;
            }
            default:
                --p_;
                fail("a bad escape in a string");
            }
        }
    }
    std::string_view stringValue(const char* what) {
        if (peek() != '"') fail(std::string(what) + " is not a string");
        return string();
    }
    uint64_t numberValue(const char* what) {
        char c = peek();
        if (c == '-') fail(std::string(what) + " is negative");
        if (c < '0' || c > '9') fail(std::string(what) + " is not a number");
        uint64_t v = 0;
        const char* first = p_;
        while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
            auto digit = static_cast<uint64_t>(*p_ - '0');
            if (v > (UINT64_MAX - digit) / 10) fail(std::string(what) + " is too large");
            v = v * 10 + digit;
            ++p_;
        }
        if (*first == '0' && p_ - first > 1) fail(std::string(what) + " has a leading zero");
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E'))
            fail(std::string(what) + " is not a whole number");
        return v;
    }
    void literal(std::string_view word) {
        if (static_cast<size_t>(end_ - p_) < word.size()) {
            p_ = end_;
            fail("");
        }
        if (std::string_view(p_, word.size()) != word) fail("not JSON");
        p_ += word.size();
    }
    void skipNumber() {
        if (*p_ == '-') ++p_;
        size_t digits = 0;
        auto run = [&] {
            size_t n = 0;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9')
                ++p_, ++n;
            return n;
        };
        digits = run();
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (run() == 0) fail("a bad number");
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (run() == 0) fail("a bad number");
        }
        if (digits == 0) fail("a bad number");
    }

    // Skips one value of any type, nested at most to the depth limit
    // (counting the levels above it), without recursion.
    void skipValue(size_t depth) {
        std::vector<char> open; // the closing brackets awaited
        for (;;) {
            char c = peek();
            if (c == '{' || c == '[') {
                ++p_;
                if (depth + open.size() >= limits_.maxDepth)
                    fail("the document nests deeper than " + std::to_string(limits_.maxDepth) + " levels");
                char close = c == '{' ? '}' : ']';
                if (peek() == close) {
                    ++p_;
                } else {
                    open.push_back(close);
                    if (close == '}') memberName();
                    continue;
                }
            } else if (c == '"') {
                string();
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                skipNumber();
            } else if (c == 't') {
                literal("true");
            } else if (c == 'f') {
                literal("false");
            } else if (c == 'n') {
                literal("null");
            } else {
                fail("not JSON");
            }
            // After a value: on to the next one, or out of the containers it ends.
            for (;;) {
                if (open.empty()) return;
                char d = peek();
                if (d == ',') {
                    ++p_;
                    if (open.back() == '}') memberName();
                    break;
                }
                if (d != open.back()) fail(std::string("expected ',' or '") + open.back() + "'");
                ++p_;
                open.pop_back();
            }
        }
    }
    void memberName() {
        if (peek() != '"') fail("expected a member name");
        string();
        expect(':');
    }

    void parseHeader() {
        if (peek() != '{') fail("the header \"diskpie\" is not an object");
        ++p_;
        ScanHeader h;
        h.format = 0;
        unsigned seen = 0;
        for (size_t members = 0;; ++members) {
            char c = peek();
            if (c == '}') {
                ++p_;
                break;
            }
            if (members > 0) {
                if (c != ',') fail("expected ',' or '}' in the header");
                ++p_;
            }
            if (peek() != '"') fail("expected a member name");
            std::string_view key = string();
            expect(':');
            if (key == "format") {
                seen |= 1;
                h.format = numberValue("the format");
                if (h.format > ScanHeader::kFormatVersion)
                    fail("a document of format " + std::to_string(h.format) +
                         ", newer than this program reads (" + std::to_string(ScanHeader::kFormatVersion) +
                         "); a newer diskpie reads it");
                if (h.format == 0) fail("a document of format 0");
            } else if (key == "version") {
                h.version = stringValue("the version");
            } else if (key == "root") {
                h.deviceRoot = stringValue("the root");
            } else if (key == "sizes") {
                std::string_view sizes = stringValue("the sizes");
                if (sizes != "file sizes" && sizes != "disk usage")
                    fail("the sizes are neither \"file sizes\" nor \"disk usage\"");
                h.diskUsage = sizes == "disk usage";
            } else if (key == "capacity") {
                h.capacity = numberValue("the capacity");
            } else if (key == "scanned") {
                std::optional<std::time_t> t = parseScanTime(stringValue("the scan time"));
                if (!t) fail("the scan time is not of the form 2027-01-02T22:30:00Z");
                h.scanned = *t;
            } else if (key == "unreadableFolders") {
                h.unreadableFolders = numberValue("the unreadable folders");
            } else {
                skipValue(2);
            }
        }
        if (!(seen & 1)) fail("a header without a format");
        header = h;
    }

    const char* begin_;
    char* p_;
    char* end_;
    const LoadLimits& limits_;
};

// The tree of the records (the root first, each parent before its
// children). Directory atoms are shared by the files of one folder.
Ref<ZVDNode> makeTree(const std::vector<Record>& records) {
    Ref<ZVDNode> root = ZVDNode::init();
    const Record& top = records[0];
    root->setName(top.name);
    root->setSize(top.size);
    root->setIndex(top.index);
    if (top.seen & kFilename) root->setFilename(top.filename);
    std::vector<ZVDNode*> nodes(records.size());
    nodes[0] = root.get();
    // The atoms made here, released on every way out (the nodes hold their own).
    struct Atoms {
        PathAtom* none = PathAtom::make(nullptr, "");
        std::unordered_map<std::string_view, PathAtom*> directories;
        ~Atoms() {
            none->release();
            for (auto& [path, atom] : directories)
                atom->release();
        }
    } atoms;
    PathAtom* none = atoms.none;
    auto directoryAtom = [&](std::string_view path) {
        auto [it, added] = atoms.directories.try_emplace(path, nullptr);
        if (added) it->second = PathAtom::make(nullptr, path);
        return it->second;
    };
    // Each parent's children are made in the order of their indexes, the
    // order the scan made them in: a folder then keeps its children as the
    // scan kept them, and children of one size come out in the same order.
    std::vector<size_t> order(records.size() - 1);
    for (size_t i = 1; i < records.size(); ++i)
        order[i - 1] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const Record &x = records[a], &y = records[b];
        return x.parent != y.parent ? x.parent < y.parent : x.index != y.index ? x.index < y.index : a < b;
    });
    for (size_t i : order) {
        const Record& r = records[i];
        ZVDNode* parent = nodes[r.parent];
        size_t before = parent->childCount();
        if (!(r.seen & kFilename)) {
            parent->addNode(r.name, none, 0);
        } else {
            // Kept as its folder's atom joined with the rest, as the scan
            // keeps it, when joining the two by "/" gives the filename back.
            std::string_view f = r.filename;
            size_t slash = f.rfind('/');
            std::string_view folder = slash == 0 ? f.substr(0, 1) : f.substr(0, slash);
            std::string_view leaf = slash == std::string_view::npos ? f : f.substr(slash + 1);
            bool joins = slash != std::string_view::npos &&
                         folder.size() + (folder.back() == '/' ? 0 : 1) + leaf.size() == f.size();
            if (joins && leaf == r.name) {
                parent->addNodeInDirectory(r.name, directoryAtom(folder), 0);
            } else {
                PathAtom* atom =
                    joins ? PathAtom::make(directoryAtom(folder), leaf) : PathAtom::make(nullptr, f);
                parent->addNode(r.name, atom, 0);
                atom->release();
            }
        }
        if (parent->childCount() == before)
            throw BadDocument{"two nodes named \"" + std::string(r.name) + "\" under one parent"};
        ZVDNode* child = parent->child(r.name);
        if (!(r.seen & kFilename)) child->clearFilename();
        child->setSize(r.size);
        child->setIndex(r.index);
        nodes[i] = child;
    }
    root->setSort(true);
    return root;
}

} // namespace

std::optional<LoadedScan> loadJson(std::string text, std::string* error, const LoadLimits& limits) {
    try {
        if (text.size() > limits.maxBytes)
            throw BadDocument{"larger than " + std::to_string(limits.maxBytes) + " bytes"};
        Parser parser(text, limits);
        parser.parse();
        LoadedScan loaded;
        loaded.root = makeTree(parser.records);
        loaded.header = std::move(parser.header);
        return loaded;
    } catch (const BadDocument& bad) {
        if (error) *error = bad.message;
        return std::nullopt;
    }
}

std::optional<LoadedScan> loadScanFile(const std::string& path, std::string* error,
                                       const LoadLimits& limits) {
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    std::string text;
    bool tooLarge = false;
    int failure = 0;
    for (;;) {
        if (text.size() > limits.maxBytes) {
            tooLarge = true;
            break;
        }
        size_t at = text.size();
        text.resize(at + (size_t{1} << 20));
        ssize_t n = ::read(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) {
            text.resize(at);
            continue;
        }
        text.resize(at + static_cast<size_t>(n > 0 ? n : 0));
        if (n < 0) failure = errno;
        if (n <= 0) break;
    }
    if (fd != STDIN_FILENO) ::close(fd);
    if (failure != 0) {
        if (error) *error = std::strerror(failure);
        return std::nullopt;
    }
    if (tooLarge) {
        if (error) *error = "larger than " + std::to_string(limits.maxBytes) + " bytes";
        return std::nullopt;
    }
    return loadJson(std::move(text), error, limits);
}
