#include "classify/MessageAttachments.h"

#include <charconv>

#include "classify/ScanIndexes.h"
#include "model/CategoryNames.h"
#include "platform/foundation/DeviceDatabase.h"
#include "platform/foundation/PathText.h"

namespace {

constexpr const char* kMessagesDatabasePath = "/private/var/mobile/Library/SMS/sms.db";
constexpr const char* kAttachmentQuery = "SELECT filename, transfer_name FROM attachment;";
constexpr std::string_view kMessagesPrefix = "/private/var/mobile/Library/SMS";

std::string numbered(const std::string& base, unsigned long n) {
    return base + " " + std::to_string(n);
}

} // namespace

const std::string* AttachmentIndex::find(const std::string& path) const {
    auto it = entries_.find(path);
    return it == entries_.end() ? nullptr : &it->second;
}

std::string AttachmentIndex::uniqueName(const std::string& name) {
    auto inUse = [&](const std::string& candidate) {
        auto it = useCount_.find(candidate);
        return it != useCount_.end() && it->second > 0;
    };
    if (!inUse(name)) return name;
    Numbering& numbering = numbering_[name];
    // The lowest number freed since it was passed, if it is still free.
    while (!numbering.freed.empty()) {
        unsigned long n = *numbering.freed.begin();
        numbering.freed.erase(numbering.freed.begin());
        std::string candidate = numbered(name, n);
        if (!inUse(candidate)) return candidate;
    }
    for (unsigned long n = numbering.next;; ++n) {
        std::string candidate = numbered(name, n);
        if (!inUse(candidate)) {
            numbering.next = n + 1;
            return candidate;
        }
    }
}

void AttachmentIndex::releaseName(const std::string& name) {
    auto it = useCount_.find(name);
    if (it == useCount_.end() || --it->second > 0) return;
    useCount_.erase(it);
    // A freed "<base> <k>" becomes a candidate of its base again.
    size_t space = name.rfind(' ');
    if (space == std::string::npos || space + 1 >= name.size()) return;
    const char* digits = name.data() + space + 1;
    const char* end = name.data() + name.size();
    unsigned long n = 0;
    auto [last, error] = std::from_chars(digits, end, n);
    if (error != std::errc() || last != end || n < 2 || digits[0] == '0') return;
    auto numbering = numbering_.find(name.substr(0, space));
    if (numbering != numbering_.end() && n < numbering->second.next) numbering->second.freed.insert(n);
}

void AttachmentIndex::store(std::string key, const std::string& name) {
    ++useCount_[name];
    auto [it, inserted] = entries_.try_emplace(std::move(key), name);
    if (inserted) return;
    std::string replaced = std::move(it->second);
    it->second = name;
    releaseName(replaced);
}

void AttachmentIndex::addRow(const char* filename, const char* transferName) {
    if (!filename) return;
    // Texts that are not UTF-8 cannot be stored; such rows are skipped.
    if (!isUtf8(filename) || (transferName && !isUtf8(transferName))) return;
    std::string_view stored(filename);
    std::string path;
    if (stored.starts_with("~"))
        path = "/private/var/mobile" + std::string(stored.substr(1));
    else if (stored.starts_with("/var"))
        path = "/private" + std::string(stored);
    else
        path = std::string(stored);
    std::string name =
        uniqueName(transferName ? std::string(transferName) : std::string(lastPathComponent(stored)));
    std::string folder(deletingLastPathComponent(path));
    store(std::move(path), name);
    store(std::move(folder), name);
}

int attachmentRowHandler(void* context, int columns, char** values, char**) {
    auto& index = *static_cast<AttachmentIndex*>(context);
    index.addRow(columns > 0 ? values[0] : nullptr, columns > 1 ? values[1] : nullptr);
    return 0;
}

void loadAttachmentIndex(ScanIndexes& indexes) {
    indexes.attachmentIndex = AttachmentIndex();
    DatabaseQuery query = queryDeviceDatabase(kMessagesDatabasePath, {"attachment"}, kAttachmentQuery,
                                              attachmentRowHandler, &indexes.attachmentIndex);
    if (query.status == ReadOnlyDatabase::Status::Failed)
        indexes.loadFailures.push_back("messages database " + std::string(kMessagesDatabasePath) + ": " +
                                       query.reason);
}

CategoryPath classifyMessageAttachment(ScanIndexes& indexes, const std::string& path) {
    if (!path.starts_with(kMessagesPrefix)) return std::nullopt;
    const AttachmentIndex& index = indexes.attachmentIndex;
    const std::string top(category::kMessageAttachments);
    if (const std::string* name = index.find(path)) return top + "/" + *name;
    if (index.find(std::string(deletingLastPathComponent(path))))
        return top + "/" + std::string(category::kPreviews) + "/" + std::string(lastPathComponent(path));
    return std::nullopt;
}
