#include "scan/ScanFileSystem.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "classify/AppClassifiers.h"
#include "classify/MediaClassifiers.h"
#include "classify/MessageAttachments.h"
#include "classify/PackageIndex.h"
#include "platform/dispatch/Dispatch.h"
#include "scan/DirectoryReader.h"

namespace {

std::mutex& treeMutex() {
    static std::mutex m;
    return m;
}

// The insertions of one directory's files, submitted as one task so the
// queue costs one hand-off per directory rather than per file. Order is kept:
// files in classification order, tasks in submission order.
struct InsertionBatch {
    PathAtom* directory = nullptr;
    std::string categories;             // category paths, back to back
    std::vector<uint32_t> categoryLengths;
    std::string names; // the files' own names, each followed by '\0'
    std::vector<uint64_t> sizes;

    ~InsertionBatch() {
        if (directory) directory->release();
    }
    void run(ZVDNode& root) const {
        ZVDNode::Inserter inserter(root);
        size_t c = 0, n = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            uint64_t size = sizes[i];
            std::string_view category(categories.data() + c, categoryLengths[i]);
            std::string_view name(names.data() + n);
            c += category.size();
            n += name.size() + 1;
            std::string_view leaf = category.substr(category.rfind('/') + 1);
            std::lock_guard lock(treeMutex());
            if (leaf == name && !category.ends_with('/')) {
                inserter.addNodeInDirectory(category, directory, size);
            } else {
                PathAtom* file = PathAtom::make(directory, name);
                inserter.addNode(category, file, size);
                file->release();
            }
        }
    }
};

constexpr size_t kBatchFiles = 1024;
constexpr long kBatchesInFlight = 64;

unsigned readerThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n > 1 ? std::min(n - 1, 15u) : 0;
}

} // namespace

std::unique_lock<std::mutex> lockTreeForReading() { return std::unique_lock(treeMutex()); }

void scanFileSystem(const std::string& startPath, const Ref<ZVDNode>& root) {
    scanFileSystem(startPath, root, classifierChain());
}

void scanFileSystem(const std::string& startPath, const Ref<ZVDNode>& root, const ClassifierChain& chain) {
    // Preparation, in order: the stack, the package index, the ringtone
    // catalogue, the media index, the app-name cache, the attachment index,
    // then the node-creator queue.
    DirectoryReader reader(readerThreads());
    std::vector<std::shared_ptr<WalkDirectory>> stack{reader.start(startPath)};
    buildPackageIndex();
    loadRingtoneCatalog();
    loadMediaIndex();
    createAppNameCache();
    loadAttachmentIndex();
    auto nodeCreator = dispatch::createSerialQueue("node creator");
    // Bounds the insertions waiting in the queue, so memory does not grow
    // with the files walked when insertion falls behind classification.
    dispatch::Semaphore inFlight(kBatchesInFlight);

    auto submit = [&](std::shared_ptr<InsertionBatch> batch) {
        if (batch->sizes.empty()) return;
        inFlight.wait();
        nodeCreator->async([batch = std::move(batch), root, &inFlight] {
            batch->run(*root);
            inFlight.signal();
        });
    };

    std::string path;
    while (!stack.empty()) {
        std::shared_ptr<WalkDirectory> d = std::move(stack.back());
        stack.pop_back();
        reader.take(d);
        if (d->opened()) {
            std::string dirPath = d->atom()->path();
            auto newBatch = [&] {
                auto b = std::make_shared<InsertionBatch>();
                b->directory = d->atom();
                b->directory->retain();
                return b;
            };
            auto batch = newBatch();
            const std::string& names = d->fileNames();
            size_t offset = 0;
            for (uint64_t size : d->fileSizes()) {
                std::string_view name(names.data() + offset);
                offset += name.size() + 1;
                path = dirPath;
                if (path.empty() || path.back() != '/') path += '/';
                path += name;
                CategoryPath category = classifyFile(chain, path);
                if (!category) continue;
                batch->categories.append(*category);
                batch->categoryLengths.push_back(static_cast<uint32_t>(category->size()));
                batch->names.append(name).push_back('\0');
                batch->sizes.push_back(size);
                if (batch->sizes.size() >= kBatchFiles) {
                    submit(std::move(batch));
                    batch = newBatch();
                }
            }
            submit(std::move(batch));
            auto& subs = d->subdirectories();
            for (auto& sub : subs) stack.push_back(std::move(sub));
            subs.clear();
        }
        reader.consumed(*d);
    }

    // End: drain the queue, release it, then the indexes in reverse order.
    nodeCreator->sync([] {});
    nodeCreator.reset();
    releaseAttachmentIndex();
    releaseAppNameCache();
    releaseMediaIndex();
    releaseRingtoneCatalog();
    releasePackageIndex();
}
