// The fixed chain of eight classifiers, tried in order; the first answer wins
// and a classifier that throws is logged and passed over.
#pragma once

#include <array>
#include <string>

#include "classify/Classifier.h"

// Everything else: "Others" followed directly by the full path.
CategoryPath classifyOther(const std::string& path);

using ClassifierChain = std::array<Classifier, 8>;
// Positions 0 to 7: package, container app, legacy app, ringtone, media,
// message attachment, location, other.
const ClassifierChain& classifierChain();

// Runs the chain for one regular file with the scan's indexes. Logs "%@
// raised for file %@ while using classifier %d" for each classifier that
// throws, and "Failed to get node for %@!" when none answers.
CategoryPath classifyFile(const ClassifierChain& chain, ScanIndexes& indexes, const std::string& path);

// The chain's answer for one regular file on a thread classifying ahead of
// the walk (it holds a ClassifyingAhead): true with category set when a
// classifier answered; false when the walk's thread must classify the file
// itself: a classifier left it to the walk or threw, or none answered, so
// that what the walk logs for it comes out in walk order.
bool classifyAhead(const ClassifierChain& chain, ScanIndexes& indexes, const std::string& path,
                   std::string& category);
