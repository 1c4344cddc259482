#include "classify/ScanIndexes.h"

void ScanIndexes::build(const std::function<bool()>& stop) {
    auto stopped = [&] { return stop && stop(); };
    if (stopped()) return;
    buildPackageIndex(*this);
    if (stopped()) return;
    loadRingtoneCatalog(*this);
    if (stopped()) return;
    loadMediaIndex(*this);
    appNameCache.clear();
    appFallbackNames.clear();
    if (stopped()) return;
    loadAttachmentIndex(*this);
}

void ScanIndexes::release() {
    attachmentIndex = AttachmentIndex();
    AppNameCache().swap(appFallbackNames);
    AppNameCache().swap(appNameCache);
    MediaIndex().swap(mediaIndex);
    ringtoneCatalog.reset();
    PackageIndex().swap(packageIndex);
}
