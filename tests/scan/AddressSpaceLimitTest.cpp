// Under a limit on the address space (ulimit -v) the scan sizes its arena
// from what is left and starts fewer threads where no more fit, rather than
// failing: a small tree scans to the same result at every limit of a range
// where the arena's reservation once left no room for the threads.
#include <gtest/gtest.h>

#include <string>

#include "support/JsonReader.h"
#include "support/RunProgram.h"
#include "support/TempTree.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true; // the sanitizers' shadow memory needs terabytes of address space
#else
constexpr bool kSanitized = false;
#endif

TEST(AddressSpaceLimit, SmallScanSucceedsAtEveryLimit) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than any limit here";
    TempTree tree;
    for (int i = 0; i < 300; ++i)
        tree.file("/d" + std::to_string(i % 10) + "/f" + std::to_string(i), static_cast<size_t>(i));
    ProgramResult unlimited = runDiskpie({"--json", "--root", tree.root()});
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    constexpr unsigned long kMiB = 1ul << 20;
    for (unsigned long limit : {2048 * kMiB, 2560 * kMiB, 2816 * kMiB, 3072 * kMiB, 3584 * kMiB}) {
        RunOptions options;
        options.addressSpaceLimit = limit;
        ProgramResult r = runDiskpie({"--json", "--root", tree.root()}, options);
        EXPECT_EQ(r.status, 0) << limit / kMiB << " MiB: " << r.err;
        EXPECT_EQ(withoutScanHeader(r.out), withoutScanHeader(unlimited.out)) << limit / kMiB << " MiB";
    }
}

} // namespace
