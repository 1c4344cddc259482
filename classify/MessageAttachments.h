#pragma once
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "classify/Classifier.h"

// Attachment file path, and the folder holding it -> the name the attachment
// was sent with, unique across all values at the time it was stored.
class AttachmentIndex {
public:
    // One row of the attachment query: the stored file name (a leading "~"
    // stands for /private/var/mobile, "/var" lies under /private) and the
    // transfer name, either absent (null).
    void addRow(const char* filename, const char* transferName);

    // The name stored under a path, or null.
    const std::string* find(const std::string& path) const;
    const std::unordered_map<std::string, std::string>& entries() const { return entries_; }

private:
    std::string uniqueName(const std::string& name);
    void store(std::string key, const std::string& name);
    void releaseName(const std::string& name);

    std::unordered_map<std::string, std::string> entries_;
    // How many values of entries_ are each name, so a candidate is tested in
    // one look-up instead of a scan of every value.
    std::unordered_map<std::string, size_t> useCount_;
    // Per base name that has needed a number: every "<base> <k>" with
    // 2 <= k < next is in use, except those listed in freed.
    struct Numbering {
        unsigned long next = 2;
        std::set<unsigned long> freed;
    };
    std::unordered_map<std::string, Numbering> numbering_;
};

// The scan's attachment index, from the messages database (empty when it is
// missing or the query fails).
void loadAttachmentIndex(ScanIndexes& indexes);

// The attachment query's row handler (sqlite3_exec form): adds the row to the
// AttachmentIndex that context points to.
int attachmentRowHandler(void* context, int columns, char** values, char** names);

// "Message Attachments/<name>" for an attachment, "Message
// Attachments/Previews/<file name>" for another file in its folder.
CategoryPath classifyMessageAttachment(ScanIndexes& indexes, const std::string& path);
