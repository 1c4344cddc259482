#include "classify/MediaClassifiers.h"

void loadRingtoneCatalog() {}
void releaseRingtoneCatalog() {}
void loadMediaIndex() {}
void releaseMediaIndex() {}
CategoryPath classifyRingtoneFile(const std::string&) { return std::nullopt; }
CategoryPath classifyMediaFile(const std::string&) { return std::nullopt; }
