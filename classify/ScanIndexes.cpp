#include "classify/ScanIndexes.h"

#include <mutex>

namespace {
thread_local bool aheadOfWalk = false;
thread_local bool leftForWalk = false;
thread_local unsigned long aheadScope = 0;
} // namespace

ClassifyingAhead::ClassifyingAhead() : outer_(aheadOfWalk) {
    aheadOfWalk = true;
    ++aheadScope;
}

ClassifyingAhead::~ClassifyingAhead() {
    aheadOfWalk = outer_;
    leftForWalk = false;
}

bool ClassifyingAhead::active() {
    return aheadOfWalk;
}

void ClassifyingAhead::leaveToWalk() {
    leftForWalk = true;
}

unsigned long ClassifyingAhead::scope() {
    return aheadScope;
}

bool ClassifyingAhead::leftToWalk() {
    bool left = leftForWalk;
    leftForWalk = false;
    return left;
}

void ScanIndexes::build(const std::function<bool()>& stop) {
    auto stopped = [&] { return stop && stop(); };
    if (stopped()) return;
    buildPackageIndex(*this);
    if (stopped()) return;
    loadRingtoneCatalog(*this);
    if (stopped()) return;
    loadMediaIndex(*this);
    {
        std::unique_lock lock(appNamesLock);
        appNameCache.clear();
        appFallbackNames.clear();
        appNamesPending.clear();
    }
    loadAppContainers(*this);
    if (stopped()) return;
    loadAttachmentIndex(*this);
}

void ScanIndexes::release() {
    attachmentIndex = AttachmentIndex();
    {
        std::unique_lock lock(appNamesLock);
        std::unordered_map<std::string, PendingAppName>().swap(appNamesPending);
        AppNameCache().swap(appFallbackNames);
        AppNameCache().swap(appNameCache);
    }
    appContainers = AppContainers();
    MediaIndex().swap(mediaIndex);
    ringtoneCatalog.reset();
    packageFolders.clear();
    packageIndex = PackageIndex();
}
