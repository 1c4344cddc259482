#include "scan/ClassifierChain.h"

#include <exception>

#include "classify/AppClassifiers.h"
#include "classify/ClassifyByLocation.h"
#include "classify/MediaClassifiers.h"
#include "classify/MessageAttachments.h"
#include "classify/PackageIndex.h"
#include "model/CategoryNames.h"
#include "platform/foundation/Log.h"

CategoryPath classifyOther(const std::string& path) {
    return std::string(category::kOthers) + path;
}

const ClassifierChain& classifierChain() {
    // Positions 6 and 7 read no index.
    static const ClassifierChain chain = {
        classifyPackageFile,
        classifyContainerAppFile,
        classifyLegacyAppFile,
        classifyRingtoneFile,
        classifyMediaFile,
        classifyMessageAttachment,
        [](ScanIndexes&, const std::string& path) { return classifyByLocation(path); },
        [](ScanIndexes&, const std::string& path) { return classifyOther(path); },
    };
    return chain;
}

CategoryPath classifyFile(const ClassifierChain& chain, ScanIndexes& indexes, const std::string& path) {
    for (size_t position = 0; position < chain.size(); ++position) {
        try {
            if (CategoryPath category = chain[position](indexes, path)) return category;
        } catch (const std::exception& e) {
            foundation::NSLog("%@ raised for file %@ while using classifier %d", e.what(), path,
                              static_cast<int>(position));
        } catch (...) {
            foundation::NSLog("%@ raised for file %@ while using classifier %d", "unknown exception", path,
                              static_cast<int>(position));
        }
    }
    foundation::NSLog("Failed to get node for %@!", path);
    return std::nullopt;
}

bool classifyAhead(const ClassifierChain& chain, ScanIndexes& indexes, const std::string& path,
                   std::string& category) {
    ClassifyingAhead::leftToWalk();
    try {
        for (const Classifier& classifier : chain) {
            CategoryPath answer = classifier(indexes, path);
            if (ClassifyingAhead::leftToWalk()) return false;
            if (answer) {
                category = std::move(*answer);
                return true;
            }
        }
    } catch (...) {
    }
    return false;
}
