// A whole scan with the window open (the first screen scanning behind its
// panel, refreshing every two seconds) against the scan that `diskpie --json`
// runs (the walk, then the JSON dump), on the same tree, warm cache, taken in
// turns. The tree is $DISKPIE_BENCH_TREE (for example one made by
// bench_make_tree); without it the benchmarks are skipped.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/UiBenchApplication.h"
#include "export/JsonWriter.h"
#include "model/ZVDNode.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UINavigationController.h"
#include "scan/ScanSession.h"
#include "ui/Registration.h"
#include "ui/ZVDViewController.h"

namespace {

bool haveTree(benchmark::State& state) {
    const char* tree = std::getenv("DISKPIE_BENCH_TREE");
    if (!tree || !foundation::setDeviceRoot(tree)) {
        state.SkipWithError("set DISKPIE_BENCH_TREE to a tree to scan");
        return false;
    }
    return true;
}

double scanWithWindow() {
    ZVDViewController* vc = ZVDViewController::controller();
    auto* nav = new UINavigationController(vc);
    UIWindow window(UIScreen::mainScreen().bounds());
    QElapsedTimer clock;
    clock.start();
    window.setRootViewController(nav); // loads the first screen: the scan starts
    window.makeKeyAndVisible();
    // The loop sleeps until an event comes, as the program's own does, and
    // ends when the screen reports the scan finished. (processEvents with a
    // time limit never waits: polling with it kept a core busy beside the
    // scan and counted that against the window.)
    QEventLoop loop;
    QObject::connect(vc, &ZVDViewController::scanFinished, &loop, &QEventLoop::quit);
    if (!vc->doneScan()) loop.exec();
    double ms = double(clock.nsecsElapsed()) / 1e6;
    while (UIApplication::sharedApplication().backgroundTaskCount() > 0)
        QThread::msleep(1);
    delete nav;
    return ms;
}

double lastWalkMs = 0;

double scanAsJson() {
    QElapsedTimer clock;
    clock.start();
    ScanSession session;
    session.run();
    const Ref<ZVDNode>& root = session.root();
    lastWalkMs = double(clock.nsecsElapsed()) / 1e6;
    std::FILE* out = std::fopen("/dev/null", "w");
    writeJson(out, *root);
    std::fclose(out);
    return double(clock.nsecsElapsed()) / 1e6;
}

// One iteration: a window scan and a JSON scan, in alternating order.
void BM_WindowAgainstJson(benchmark::State& state) {
    app();
    if (!haveTree(state)) return;
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    scanAsJson(); // warm the cache
    std::vector<double> window, json, walk;
    bool windowFirst = true;
    for (auto _ : state) {
        if (windowFirst) {
            window.push_back(scanWithWindow());
            json.push_back(scanAsJson());
        } else {
            json.push_back(scanAsJson());
            window.push_back(scanWithWindow());
        }
        walk.push_back(lastWalkMs);
        windowFirst = !windowFirst;
    }
    state.counters["window_ms"] = median(window);
    state.counters["json_ms"] = median(json);
    state.counters["walk_ms"] = median(walk); // the JSON scan without its dump
    state.counters["ratio"] = median(window) / median(json);
    state.counters["ratio_to_walk"] = median(window) / median(walk);
}
BENCHMARK(BM_WindowAgainstJson)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
