#pragma once
#include "classify/Classifier.h"

void loadAttachmentIndex();
void releaseAttachmentIndex();
CategoryPath classifyMessageAttachment(const std::string& path);
