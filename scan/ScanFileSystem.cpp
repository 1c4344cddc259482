#include "scan/ScanFileSystem.h"

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/PathText.h"
#include "scan/DirectoryReader.h"
#include "scan/ScanSession.h"

namespace {

std::mutex& treeMutex() {
    static std::mutex m;
    return m;
}

// Insertions submitted as one task, so the queue costs one hand-off per
// thousand files or so rather than per file or per directory. Order is kept:
// files in classification order, tasks in submission order.
struct InsertionBatch {
    struct Run {
        PathAtom* directory; // the files' directory, held by the batch
        size_t files;
    };
    std::vector<Run> runs;  // consecutive files of one directory
    std::string categories; // category paths, back to back
    std::vector<uint32_t> categoryLengths;
    std::string names; // the files' own names, each followed by '\0'
    std::vector<uint64_t> sizes;
    // Directories the walk is done with. The reader threads allocated them;
    // freed with the batch, on the node creator's thread, they do not make
    // the walk wait for the allocator locks the readers are holding.
    std::vector<std::shared_ptr<WalkDirectory>> walked;

    ~InsertionBatch() {
        for (const Run& r : runs)
            r.directory->release();
    }
    void add(PathAtom* directory, const std::string& category, std::string_view name, uint64_t size) {
        if (runs.empty() || runs.back().directory != directory) {
            directory->retain();
            runs.push_back({directory, 0});
        }
        ++runs.back().files;
        categories.append(category);
        categoryLengths.push_back(static_cast<uint32_t>(category.size()));
        names.append(name).push_back('\0');
        sizes.push_back(size);
    }
    void run(ZVDNode& root) const {
        if (runs.empty()) return;
        ZVDNode::Inserter inserter(root);
        // One lock per batch: a reader listing children waits at most for
        // one batch's insertions.
        std::lock_guard lock(treeMutex());
        size_t c = 0, n = 0, i = 0;
        for (const Run& r : runs) {
            for (size_t k = 0; k < r.files; ++k, ++i) {
                uint64_t size = sizes[i];
                std::string_view category(categories.data() + c, categoryLengths[i]);
                std::string_view name(names.data() + n);
                c += category.size();
                n += name.size() + 1;
                std::string_view leaf = category.substr(category.rfind('/') + 1);
                if (leaf == name && !category.ends_with('/')) {
                    inserter.addNodeInDirectory(category, r.directory, size);
                } else {
                    PathAtom* file = PathAtom::make(r.directory, name);
                    inserter.addNode(category, file, size);
                    file->release();
                }
            }
        }
    }
};

constexpr size_t kBatchFiles = 1024;
constexpr size_t kBatchDirectories = 256; // for trees of folders with few files
constexpr long kBatchesInFlight = 64;

unsigned readerThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n > 1 ? std::min(n - 1, 15u) : 0;
}

} // namespace

std::unique_lock<std::mutex> lockTreeForReading() {
    return std::unique_lock(treeMutex());
}

void scanFileSystem(ScanSession& session) {
    const Ref<ZVDNode>& root = session.root();
    const ClassifierChain& chain = session.chain();
    ScanIndexes& indexes = session.indexes();
    auto cancelled = [&session] { return session.cancelled(); };
    // Preparation, in order: the stack, the package index, the ringtone
    // catalogue, the media index, the app-name cache, the attachment index,
    // then the node-creator queue.
    DirectoryReader reader(readerThreads(), cancelled, session.diskUsage());
    // With disk usage, the files with several links met so far: the first
    // name met counts the file, the others nothing.
    std::set<std::pair<uint64_t, uint64_t>> linkedSeen;
    std::vector<std::shared_ptr<WalkDirectory>> stack{reader.start(session.startPath())};
    indexes.build(cancelled);
    auto nodeCreator = dispatch::createSerialQueue("node creator");
    // Bounds the insertions waiting in the queue, so memory does not grow
    // with the files walked when insertion falls behind classification.
    dispatch::Semaphore inFlight(kBatchesInFlight);

    auto submit = [&](std::shared_ptr<InsertionBatch> batch) {
        if (batch->sizes.empty() && batch->walked.empty()) return;
        inFlight.wait();
        nodeCreator->async([batch = std::move(batch), root, &inFlight, &session] {
            // A cancelled scan drops the batches not yet begun; each batch is
            // inserted whole or not at all.
            if (!session.cancelled()) batch->run(*root);
            inFlight.signal();
        });
    };

    std::string path;
    auto batch = std::make_shared<InsertionBatch>();
    while (!stack.empty() && !session.cancelled()) {
        std::shared_ptr<WalkDirectory> d = std::move(stack.back());
        stack.pop_back();
        session.setFolder(d->atom());
        reader.take(d);
        if (d->unreadable()) session.addUnreadableFolder(d->atom());
        if (d->opened()) {
            // Built only for directories with files: a deep chain of bare
            // folders would cost its depth squared.
            std::string dirPath = d->fileSizes().empty() ? std::string() : d->atom()->path();
            const std::string& names = d->fileNames();
            size_t offset = 0, files = 0;
            uint64_t bytes = 0;
            const auto& linked = d->linkedFiles();
            size_t nextLinked = 0;
            for (uint64_t size : d->fileSizes()) {
                if (session.cancelled()) break;
                if (nextLinked < linked.size() && linked[nextLinked].index == files) {
                    if (!linkedSeen.insert({linked[nextLinked].device, linked[nextLinked].inode}).second)
                        size = 0;
                    ++nextLinked;
                }
                std::string_view name(names.data() + offset);
                offset += name.size() + 1;
                path = dirPath;
                appendSlash(path);
                path += name;
                ++files;
                bytes += size;
                CategoryPath category = classifyFile(chain, indexes, path);
                if (!category) continue;
                batch->add(d->atom(), *category, name, size);
                if (batch->sizes.size() >= kBatchFiles) {
                    submit(std::move(batch));
                    batch = std::make_shared<InsertionBatch>();
                }
            }
            auto& subs = d->subdirectories();
            for (auto& sub : subs)
                stack.push_back(std::move(sub));
            subs.clear();
            session.addProgress(files, bytes, 1);
        }
        reader.consumed(*d);
        batch->walked.push_back(std::move(d));
        if (batch->walked.size() >= kBatchDirectories) {
            submit(std::move(batch));
            batch = std::make_shared<InsertionBatch>();
        }
    }

    submit(std::move(batch));

    // End: drain the queue, release it, then the indexes in reverse order.
    nodeCreator->sync([] {});
    nodeCreator.reset();
    indexes.release();
}
