// The application the screen benchmarks run in: Qt's offscreen platform
// unless another is chosen, the main queue on its event loop, the screen
// classes registered.
#pragma once

#include <QApplication>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "ui/Registration.h"

inline QApplication& app() {
    static int argc = 1;
    static char name[] = "diskpie-bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* a = [] {
        auto* q = new QApplication(argc, argv);
        dispatch::installMainQueue(
            [q](dispatch::Task t) { QMetaObject::invokeMethod(q, std::move(t), Qt::QueuedConnection); },
            std::this_thread::get_id());
        registerScreenClasses();
        return q;
    }();
    return *a;
}
