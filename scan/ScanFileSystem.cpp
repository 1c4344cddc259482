#include "scan/ScanFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "model/NodeInserter.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/DeviceRoot.h"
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
// files in walk order, tasks in submission order. A batch refers to the
// walk's listings (names, sizes, category paths) rather than copying them.
struct InsertionBatch {
    // Consecutive files of one listing.
    struct Piece {
        std::shared_ptr<WalkDirectory> directory;
        uint32_t begin, end;
        size_t nameOffset; // where file begin's name starts in the listing's names
    };
    std::vector<Piece> pieces;
    size_t files = 0;
    // Directories the walk is done with, each after its last piece. The
    // reader threads allocated them; freed with the batch, off the walk's
    // thread, they do not make the walk wait for the allocator locks the
    // readers are holding.
    std::vector<std::shared_ptr<WalkDirectory>> walked;
    size_t bytes = 0; // the walked listings' names and category paths
    // Category paths the walk classified itself (their ranges inWalkText).
    std::string text;

    bool empty() const { return pieces.empty() && walked.empty(); }
    void run(ZVDNode& root) {
        if (pieces.empty()) return;
        // One lock per batch: a reader listing children waits at most for
        // one batch's insertions. The inserter ends inside it, having added
        // every size to the folders above.
        std::lock_guard lock(treeMutex());
        ZVDNode::Inserter inserter(root);
        for (const Piece& p : pieces) {
            WalkDirectory& d = *p.directory;
            PathAtom* directory = d.atom();
            const char* names = d.fileNames().data() + p.nameOffset;
            const std::string& listingText = d.categoryText();
            const std::vector<WalkDirectory::FileCategory>& categories = d.categories();
            const std::vector<uint64_t>& sizes = d.fileSizes();
            const std::vector<uint32_t>& hashes = d.nameHashes();
            // The files whose path is a shared part and their name go in as
            // runs, one per shared part, into its folder found once.
            bool inRun = false;
            WalkDirectory::FileCategory run;
            for (uint32_t i = p.begin; i < p.end; ++i) {
                std::string_view name = d.fileName(i, names);
                names += name.size() + 1;
                WalkDirectory::FileCategory c = categories[i];
                if (!c.hasPath()) continue;
                if (c.nameFollows()) {
                    if (!inRun || run != c) {
                        // The shared part ends in "/": the folder is what precedes it.
                        uint32_t next = i + 1;
                        while (next < p.end && categories[next] == c)
                            ++next;
                        inserter.beginRun(std::string_view(listingText).substr(c.offset(), c.length() - 1),
                                          directory, next - i);
                        inRun = true;
                        run = c;
                    }
                    inserter.addToRun(name, d.hasNameHash(i) ? hashes[i] : ZVDNode::Inserter::keyHash(name),
                                      sizes[i]);
                    continue;
                }
                // Any other insertion ends the run.
                inRun = false;
                std::string_view category =
                    std::string_view(c.inWalkText() ? text : listingText).substr(c.offset(), c.length());
                std::string_view leaf = category.substr(category.rfind('/') + 1);
                if (leaf == name && !category.ends_with('/')) {
                    inserter.addNodeInDirectory(category, directory, sizes[i]);
                } else {
                    PathAtom* file = PathAtom::make(directory, name);
                    inserter.addNode(category, file, sizes[i]);
                    file->release();
                }
            }
            // The next piece is another directory's.
            inserter.endRun();
            d.discardInserted(p.end, static_cast<size_t>(names - d.fileNames().data()));
        }
    }
    // The listings of the walked directories are no longer needed; run
    // after the batch, inserted or dropped.
    void releaseListings() {
        for (const auto& d : walked)
            d->releaseListing();
    }
};

// Stores the category paths of one listing's files.
class CategoryWriter {
public:
    // Ranges into text, which becomes part of d's categoryText;
    // d.categories() is sized.
    CategoryWriter(WalkDirectory& d, std::string& text) : d_(d), text_(text) {}
    // The path of file i, named name, or nothing (null).
    void store(size_t i, std::string_view name, const std::string* category) {
        WalkDirectory::FileCategory& c = d_.categories()[i];
        if (!category || !WalkDirectory::FileCategory::fits(text_.size() + category->size())) {
            c = WalkDirectory::FileCategory::none();
            return;
        }
        std::string_view path(*category);
        if (path.size() > name.size() && path.ends_with(name) && path[path.size() - name.size() - 1] == '/') {
            std::string_view shared = path.substr(0, path.size() - name.size());
            if (!haveShared_ || std::string_view(text_).substr(sharedOffset_, shared.size()) != shared ||
                sharedLength_ != shared.size()) {
                sharedOffset_ = static_cast<uint32_t>(text_.size());
                sharedLength_ = static_cast<uint32_t>(shared.size());
                haveShared_ = true;
                text_.append(shared);
            }
            c = WalkDirectory::FileCategory::sharedPart(sharedOffset_, sharedLength_);
            return;
        }
        c = WalkDirectory::FileCategory::path(static_cast<uint32_t>(text_.size()),
                                              static_cast<uint32_t>(path.size()));
        text_.append(path);
    }

private:
    WalkDirectory& d_;
    std::string& text_;
    bool haveShared_ = false;
    uint32_t sharedOffset_ = 0, sharedLength_ = 0;
};

constexpr size_t kBatchFiles = 1024;
constexpr size_t kBatchDirectories = 256; // for trees of folders with few files
// Listing text a batch holds (names and category paths, the listings' and
// those the walk classified itself): deep folders' category paths are long,
// and the batches in flight hold them.
constexpr size_t kBatchBytes = size_t{1} << 20;
constexpr long kBatchesInFlight = 8;

// A reader spends most of its time in the kernel's directory and status
// calls, waiting as often as computing, so on 2 cores more readers than
// cores pay: 2 to 8 readers walk as fast as each other and faster than 1.
// On many, one core is the walk's. On 1 core no thread runs beside the
// walk: it reads, classifies and inserts each folder itself, which spares
// the hand-offs, and a process of one thread looks up a descriptor for each
// status call without taking a reference to its file. But where each call
// waits on a peer (sshfs, NFS, ...) the readers' calls overlap their round
// trips, which one thread alone would wait out in turn: there they run on
// 1 core too.
constexpr unsigned kMinReaders = 4, kMaxReaders = 15;

} // namespace

unsigned readerThreads(const std::string& startPath) {
    unsigned cpus = dispatch::usableCpus();
    if (cpus == 1 && !isRemoteFileSystem(foundation::hostPath(startPath))) return 0;
    return std::clamp(cpus > 1 ? cpus - 1 : 1, kMinReaders, kMaxReaders);
}

namespace {

// The path cursors of the threads that classify ahead during one scan: each
// thread finds its own by the scan's number, and the scan frees them all
// once its readers have stopped (a cursor holds an atom of the tree).
class ScanPathCursors {
public:
    PathCursor& forThisThread() {
        thread_local uint64_t scan = 0;
        thread_local PathCursor* cursor = nullptr;
        if (scan != number_) {
            std::lock_guard lock(mutex_);
            cursors_.push_back(std::make_unique<PathCursor>());
            cursor = cursors_.back().get();
            scan = number_;
        }
        return *cursor;
    }

private:
    static inline std::atomic<uint64_t> scans_{0};
    const uint64_t number_ = ++scans_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<PathCursor>> cursors_;
};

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
    DirectoryReader reader(readerThreads(session.startPath()), cancelled, session.diskUsage());
    // With disk usage, the files with several links met so far: the first
    // name met counts the file, the others nothing.
    std::set<std::pair<uint64_t, uint64_t>> linkedSeen;
    std::vector<std::shared_ptr<WalkDirectory>> stack{reader.start(session.startPath())};
    indexes.build(cancelled);
    // The readers classify what they read from here on, with the built
    // indexes. Only the fixed chain: its classifiers know how to leave to the
    // walk what must happen in walk order; another chain's classifiers (a
    // test's) may count on being called in walk order.
    // Declared before the reader's use of them ends (reader.stop(), below).
    ScanPathCursors cursors;
    if (!session.cancelled() && chain == classifierChain()) {
        reader.classifyAhead([&chain, &indexes, &cursors](WalkDirectory& d, size_t begin, size_t end,
                                                          const char* names, std::string& text) {
            ClassifyingAhead ahead;
            thread_local std::string path, category;
            path = cursors.forThisThread().pathOf(d.atom());
            appendSlash(path);
            size_t base = path.size();
            CategoryWriter writer(d, text);
            for (size_t i = begin; i < end; ++i) {
                std::string_view name(names);
                names += name.size() + 1;
                path.resize(base);
                path += name;
                if (classifyAhead(chain, indexes, path, category)) writer.store(i, name, &category);
            }
        });
    }
    // Without readers the walk inserts each batch itself: no other thread
    // allocated the listings, and none would run beside it. On 2 CPUs too:
    // the readers keep both busy, and the walk, which mostly waits for them,
    // inserts in its own time what a node creator would be handed.
    const bool insertOnWalk = !reader.readsAhead() || dispatch::usableCpus() <= 2;
    std::shared_ptr<dispatch::SerialQueue> nodeCreator, releaser;
    if (!insertOnWalk) {
        nodeCreator = dispatch::createSerialQueue("node creator");
        // Frees what the node creator is done with, off its thread: the
        // listings were allocated by the readers, and freeing them waits for
        // the allocator locks the readers are holding.
        releaser = dispatch::createSerialQueue("scan release");
    }
    // Bounds the batches waiting to be inserted or freed, so memory does not
    // grow with the files walked when insertion or freeing falls behind the
    // walk (freeing the readers' listings waits for their allocator locks).
    dispatch::Semaphore inFlight(kBatchesInFlight);

    auto submit = [&](std::shared_ptr<InsertionBatch> batch) {
        if (batch->empty()) return;
        if (insertOnWalk) {
            if (!session.cancelled()) batch->run(*root);
            batch->releaseListings();
            return;
        }
        inFlight.wait();
        nodeCreator->async([batch = std::move(batch), root, &inFlight, &session, &releaser]() mutable {
            // A cancelled scan drops the batches not yet begun; each batch is
            // inserted whole or not at all.
            if (!session.cancelled()) batch->run(*root);
            releaser->async([batch = std::move(batch), &inFlight]() mutable {
                batch->releaseListings();
                batch.reset();
                inFlight.signal();
            });
        });
    };

    std::string path;
    PathCursor walkPaths;
    auto batch = std::make_shared<InsertionBatch>();
    while (!stack.empty() && !session.cancelled()) {
        std::shared_ptr<WalkDirectory> d = std::move(stack.back());
        stack.pop_back();
        session.setFolder(d->atom());
        reader.take(d);
        if (d->unreadable()) session.addUnreadableFolder(d->atom());
        if (d->opened()) {
            std::vector<uint64_t>& sizes = d->fileSizes();
            const std::string& names = d->fileNames();
            auto& categories = d->categories();
            if (categories.size() != sizes.size()) categories.assign(sizes.size(), {});
            // Built only for directories with unclassified files, from the
            // last directory's path.
            const std::string* dirPath = nullptr;
            size_t files = 0;
            uint64_t bytes = 0;
            const auto& linked = d->linkedFiles();
            size_t nextLinked = 0;
            size_t offset = 0;
            InsertionBatch::Piece piece{d, 0, 0, 0};
            for (size_t i = 0; i < sizes.size(); ++i) {
                if (session.cancelled()) break;
                if (nextLinked < linked.size() && linked[nextLinked].index == i) {
                    if (!linkedSeen.insert({linked[nextLinked].device, linked[nextLinked].inode}).second)
                        sizes[i] = 0;
                    ++nextLinked;
                }
                std::string_view name(names.data() + offset);
                offset += name.size() + 1;
                ++files;
                bytes += sizes[i];
                // What the readers did not classify is classified here, in
                // walk order, so what the classifiers log and the caches they
                // fill follow the walk. Its text goes with the batch: the node
                // creator may be reading the listing's own.
                if (!categories[i].classified()) {
                    if (!dirPath) dirPath = &walkPaths.pathOf(d->atom());
                    path = *dirPath;
                    appendSlash(path);
                    path += name;
                    CategoryPath category = classifyFile(chain, indexes, path);
                    if (!category ||
                        !WalkDirectory::FileCategory::fits(batch->text.size() + category->size())) {
                        categories[i] = WalkDirectory::FileCategory::none();
                    } else {
                        categories[i] =
                            WalkDirectory::FileCategory::path(static_cast<uint32_t>(batch->text.size()),
                                                              static_cast<uint32_t>(category->size()), true);
                        batch->text.append(*category);
                    }
                }
                if (!categories[i].hasPath()) continue;
                piece.end = static_cast<uint32_t>(i + 1);
                if (++batch->files >= kBatchFiles) {
                    batch->pieces.push_back(piece);
                    submit(std::move(batch));
                    batch = std::make_shared<InsertionBatch>();
                    piece = {d, piece.end, piece.end, offset};
                }
            }
            if (piece.end > piece.begin) batch->pieces.push_back(std::move(piece));
            auto& subs = d->subdirectories();
            for (auto& sub : subs)
                stack.push_back(std::move(sub));
            subs.clear();
            session.addProgress(files, bytes, 1);
        }
        reader.consumed(*d);
        batch->bytes += d->fileNames().size() + d->categoryText().size();
        batch->walked.push_back(std::move(d));
        if (batch->walked.size() >= kBatchDirectories || batch->bytes + batch->text.size() >= kBatchBytes) {
            submit(std::move(batch));
            batch = std::make_shared<InsertionBatch>();
        }
    }

    submit(std::move(batch));

    // End: drain the queue, release it, then the indexes in reverse order,
    // once no reader can be classifying any more.
    if (nodeCreator) nodeCreator->sync([] {});
    nodeCreator.reset();
    if (releaser) releaser->sync([] {});
    releaser.reset();
    reader.stop();
    // After a cancel, folders read ahead and not walked hold their
    // subdirectories, which hold them: undone here, they are freed.
    while (!stack.empty()) {
        std::shared_ptr<WalkDirectory> d = std::move(stack.back());
        stack.pop_back();
        for (auto& sub : d->subdirectories())
            stack.push_back(std::move(sub));
        d->subdirectories().clear();
    }
    indexes.release();
}
