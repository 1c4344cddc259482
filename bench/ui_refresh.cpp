// A refresh tick of the scanning first screen (updateCurrentSize:) on a built
// tree: the root's children listed under the tree's lock, the chart reloaded,
// the table re-sorted and reloaded, the subtitle rebuilt.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <string>
#include <thread>

#include "bench/UiBenchApplication.h"
#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "ui/Registration.h"
#include "ui/ZVDViewController.h"

namespace {

// A scanning root with the given number of top-level categories and about
// 200,000 files below them.
Ref<ZVDNode> scanningTree(int categories) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    root->setSort(false);
    for (int i = 0; i < 200000; ++i) {
        std::string cat = "Category" + std::to_string(i % categories) + "/dir" + std::to_string(i % 1000) +
                          "/f" + std::to_string(i);
        PathAtom* atom = PathAtom::make(nullptr, "/" + cat);
        root->addNode(cat, atom, uint64_t(i % 4099 + 1) * 512);
        atom->release();
    }
    return root;
}

void BM_RefreshTick(benchmark::State& state) {
    app();
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    Ref<ZVDNode> root = scanningTree(int(state.range(0)));
    ZVDViewController* vc = ZVDViewController::controller();
    vc->setRoot(root);
    vc->setDoneScan(true); // loaded without a scan ...
    vc->setCurrentPath(NodePath{root});
    auto* nav = new UINavigationController(vc);
    UIWindow window(UIScreen::mainScreen().bounds());
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    QCoreApplication::processEvents();
    vc->setDoneScan(false); // ... then ticking as the scanning screen does
    root->setSort(false);
    for (auto _ : state) {
        vc->updateCurrentSize(nullptr);
        window.repaint();
    }
    vc->setDoneScan(true);
    delete nav;
}
BENCHMARK(BM_RefreshTick)->Arg(16)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
