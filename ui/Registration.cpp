#include "ui/Registration.h"

#include <QtGlobal>

#include "platform/runtime/Runtime.h"
#include "platform/uikit/UIStoryboard.h"
#include "ui/ZVDGradientView.h"
#include "ui/ZVDNavItem.h"
#include "ui/ZVDViewController.h"

static void initStoryboards() {
    Q_INIT_RESOURCE(storyboards);
}

void registerScreenClasses() {
    static bool done = false;
    if (done) return;
    done = true;
    initStoryboards();
    registerPlatformViewClasses();
    runtime::registerClass("ZVDViewController", [] { return new ZVDViewController(); });
    runtime::registerClass("ZVDGradientView", [] { return new ZVDGradientView(); });
    runtime::registerClass("ZVDNavItem", [] { return new ZVDNavItem(); });
}
