#pragma once
#include "classify/Classifier.h"

void loadRingtoneCatalog();
void releaseRingtoneCatalog();
void loadMediaIndex();
void releaseMediaIndex();
CategoryPath classifyRingtoneFile(const std::string& path);
CategoryPath classifyMediaFile(const std::string& path);
