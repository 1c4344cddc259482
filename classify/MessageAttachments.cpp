#include "classify/MessageAttachments.h"

void loadAttachmentIndex() {}
void releaseAttachmentIndex() {}
CategoryPath classifyMessageAttachment(const std::string&) { return std::nullopt; }
