// Micro-benchmark of the delete flow's plan for a message attachment: it
// finds the files that share the attachment's folder anywhere in the tree,
// so its cost grows with the tree (here 1,000,000 files below Others and one
// attachment with two folder-mates), on the main thread before the question.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchSupport.h"
#include "delete/DeleteFlow.h"
#include "model/NodeInserter.h"
#include "model/NodePath.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"

namespace {

constexpr size_t kFiles = 1000000;

Ref<ZVDNode> bigTree() {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    ZVDNode::Inserter inserter(*root);
    for (size_t f = 0; f < kFiles / 100; ++f) {
        std::string dir = "/private/var/mobile/Library/" + name(f / 100, "a") + "/" + name(f, "b");
        PathAtom* atom = PathAtom::make(nullptr, dir);
        for (size_t i = 0; i < 100; ++i)
            inserter.addNodeInDirectory("Others" + dir + "/" + name(i, "f"), atom, mix(f * 100 + i) % 100000);
        atom->release();
    }
    const std::string folder = "/private/var/mobile/Library/SMS/Attachments/0a/G1/";
    for (const char* file : {"IMG.JPG", "Report.pdf", "Previews/t.jpg"}) {
        PathAtom* atom = PathAtom::make(nullptr, folder + file);
        inserter.addNode(std::string("Message Attachments/") + file, atom, 1000);
        atom->release();
    }
    return root;
}

void BM_planAttachmentDelete(benchmark::State& state) {
    Ref<ZVDNode> root = bigTree();
    NodePath path = *nodePathForCategoryPath(root, "Message Attachments/IMG.JPG");
    for (auto _ : state) {
        DeletePlan plan = planDelete(path);
        benchmark::DoNotOptimize(plan.alsoRemoved.size());
    }
}
BENCHMARK(BM_planAttachmentDelete)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
