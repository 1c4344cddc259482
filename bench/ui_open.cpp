// Opening a screen for a node with 100,000 children: from controllerWithNode:
// to the first paint of the pushed screen, in a window on Qt's offscreen
// platform.
#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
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

Ref<ZVDNode> bigTree(int children) {
    Ref<ZVDNode> root = ZVDNode::init();
    root->setName("Disk");
    for (int i = 0; i < children; ++i) {
        std::string cat = "Big/file" + std::to_string(i);
        PathAtom* atom = PathAtom::make(nullptr, "/" + cat);
        root->addNode(cat, atom, uint64_t(i % 977 + 1) * 4096);
        atom->release();
    }
    return root;
}

void BM_OpenScreenToFirstPaint(benchmark::State& state) {
    app();
    UIDevice::currentDevice().setUserInterfaceIdiom(state.range(1) ? UIUserInterfaceIdiomPad
                                                                   : UIUserInterfaceIdiomPhone);
    Ref<ZVDNode> root = bigTree(int(state.range(0)));
    ZVDViewController* first = ZVDViewController::controller();
    first->setRoot(root);
    first->setDoneScan(true);
    first->setCurrentPath(NodePath{root});
    auto* nav = new UINavigationController(first);
    UIWindow window(UIScreen::mainScreen().bounds());
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    QCoreApplication::processEvents();
    Ref<ZVDNode> big(root->child("Big"));
    for (auto _ : state) {
        ZVDViewController* child = first->controllerWithNode(big);
        nav->pushViewController(child, false);
        window.repaint(); // the first paint, synchronous
        state.PauseTiming();
        nav->popViewControllerAnimated(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    delete nav;
}
BENCHMARK(BM_OpenScreenToFirstPaint)
    ->Args({100000, 1})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

// Scrolling a 100,000-row table by a page.
void BM_ScrollPage(benchmark::State& state) {
    app();
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    Ref<ZVDNode> root = bigTree(100000);
    Ref<ZVDNode> big(root->child("Big"));
    ZVDViewController* vc = ZVDViewController::controller();
    vc->setRoot(root);
    vc->setDoneScan(true);
    vc->setCurrentPath(NodePath{root, big});
    auto* nav = new UINavigationController(vc);
    UIWindow window(UIScreen::mainScreen().bounds());
    window.setRootViewController(nav);
    window.makeKeyAndVisible();
    QCoreApplication::processEvents();
    UITableView* table = vc->tableView();
    long r = 0;
    for (auto _ : state) {
        r = (r + 12) % 100000;
        table->scrollToRowAtIndexPath(NSIndexPath::indexPathForRow(r, 0), UITableViewScrollPositionTop,
                                      false);
        table->viewport()->repaint();
    }
    state.counters["cells"] = double(table->cellsCreated());
    delete nav;
}
BENCHMARK(BM_ScrollPage)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
