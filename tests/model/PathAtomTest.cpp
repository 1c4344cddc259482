#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/PathAtom.h"

namespace {

// The path as the components joined from the top: a "/" between two unless
// what is joined so far ends in one (or is empty).
std::string joined(const std::string& prefix, const std::vector<std::string>& names) {
    std::string out = prefix;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0 && (out.empty() || out.back() != '/')) out += '/';
        out += names[i];
    }
    return out;
}

// A chain of atoms, top first; holds one reference to each.
struct Chain {
    std::vector<PathAtom*> atoms;
    explicit Chain(const std::vector<std::string>& names, PathAtom* under = nullptr) {
        PathAtom* parent = under;
        for (const auto& n : names)
            atoms.push_back(parent = PathAtom::make(parent, n));
    }
    ~Chain() {
        for (PathAtom* a : atoms)
            a->release();
    }
    PathAtom* last() const { return atoms.back(); }
};

TEST(PathAtomTest, AppendPathJoinsComponentsAsFromTheTop) {
    struct Case {
        std::vector<std::string> names;
        std::string prefix;
    } cases[] = {
        {{"/"}, ""},
        {{"/", "var", "mobile"}, ""},
        {{"/private/var", "a", "b.txt"}, ""},
        {{"/a/", "b"}, ""},                      // the top ends in a separator
        {{"", "a"}, ""},                         // an empty top at the start of out
        {{"", "a"}, "x"},                        // an empty top after out's text
        {{"", "a"}, "x/"},                       // ... which ends in a separator
        {{"/", "", "a"}, ""},                    // an empty name below the top
        {{"top", "", "", "leaf"}, "pre"},        // empty names in a row
        {{"/", std::string(300, 'n'), "z"}, ""}, // a long name
    };
    for (const auto& c : cases) {
        Chain chain(c.names);
        std::string out = c.prefix;
        chain.last()->appendPath(out);
        EXPECT_EQ(out, joined(c.prefix, c.names)) << joined("", c.names);
    }
}

TEST(PathAtomTest, CursorGivesEachPathAsAppendPathDoes) {
    // A walk's order and worse: down, to siblings, up, into another top, back.
    Chain top({"/", "var", "mobile"});
    Chain down({"Library", "Caches"}, top.last());
    Chain sibling({"Media"}, top.last());
    Chain deep({"a", "b", "c", "d"}, sibling.last());
    Chain other({"/other", "x"});
    Chain emptyTop({"", "y"});
    std::vector<PathAtom*> visits{top.last(),    down.last(),  down.atoms[0], sibling.last(), deep.last(),
                                  deep.atoms[1], top.atoms[0], other.last(),  deep.atoms[2],  emptyTop.last(),
                                  top.last(),    top.last(),   sibling.last()};
    PathCursor cursor;
    for (PathAtom* a : visits)
        EXPECT_EQ(cursor.pathOf(a), a->path());
}

TEST(PathAtomTest, CursorKeepsWhatItRemembersAlive) {
    // The cursor's atom outlives the caller's reference: a new atom made at
    // the freed address of an old one would otherwise be taken for it.
    PathCursor cursor;
    PathAtom* root = PathAtom::make(nullptr, "/r");
    for (int i = 0; i < 100; ++i) {
        PathAtom* a = PathAtom::make(root, "dir" + std::to_string(i));
        PathAtom* b = PathAtom::make(a, "leaf");
        a->release();
        EXPECT_EQ(cursor.pathOf(b), "/r/dir" + std::to_string(i) + "/leaf");
        b->release();
    }
    root->release();
}

TEST(PathAtomTest, CursorFollowsADeepChain) {
    // 20,000 levels, each path built on the one above it.
    PathAtom* a = PathAtom::make(nullptr, "/");
    std::vector<PathAtom*> atoms{a};
    PathCursor cursor;
    size_t length = 1;
    for (int i = 0; i < 20000; ++i) {
        atoms.push_back(a = PathAtom::make(a, "d"));
        length += i == 0 ? 1 : 2;
        ASSERT_EQ(cursor.pathOf(a).size(), length);
    }
    EXPECT_EQ(cursor.pathOf(a), a->path());
    for (PathAtom* x : atoms)
        x->release();
}

TEST(PathAtomTest, CursorFollowsAWalkUpAndDownATree) {
    // Three folders a level, 300 levels: visits jump up, down and across at
    // random (a fixed seed), so places the cursor held are cut and filled
    // again many times over.
    constexpr int kLevels = 300;
    std::vector<std::vector<PathAtom*>> levels{{PathAtom::make(nullptr, "/t")}};
    for (int depth = 1; depth <= kLevels; ++depth) {
        std::vector<PathAtom*> level;
        for (int k = 0; k < 3; ++k)
            level.push_back(PathAtom::make(levels.back()[static_cast<size_t>(k) % levels.back().size()],
                                           "n" + std::to_string(k)));
        levels.push_back(std::move(level));
    }
    PathCursor cursor;
    uint64_t state = 20270103;
    auto next = [&state](uint64_t n) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % n;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::vector<PathAtom*>& level = levels[next(levels.size())];
        PathAtom* a = level[next(level.size())];
        ASSERT_EQ(cursor.pathOf(a), a->path()) << "visit " << i;
    }
    for (auto& level : levels)
        for (PathAtom* a : level)
            a->release();
}

} // namespace
