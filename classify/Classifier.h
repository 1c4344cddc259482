// A classifier turns a file's full real path (a device path: absolute, single
// "/" separators, no "." or ".." components) into its category path, or
// answers nothing when it does not take the file. It reads (and, for the app
// names, fills) the indexes of the scan it runs in. It may throw.
#pragma once

#include <optional>
#include <string>

struct ScanIndexes;

using CategoryPath = std::optional<std::string>;
using Classifier = CategoryPath (*)(ScanIndexes& indexes, const std::string& path);

// Classifying ahead of the walk, on another thread: while a ClassifyingAhead
// lives on a thread, the classifiers answer from what the indexes hold
// already, or from work that leaves no trace the walk could tell apart (an
// app name looked up with nothing logged, stored where the walk would store
// it); where they would log or the answer could differ, they call
// leaveToWalk instead and their answer is not used. The walk's thread then
// classifies that file itself, in walk order, so the caches hold and the log
// lines come out as if it had classified every file.
class ClassifyingAhead {
public:
    ClassifyingAhead();
    ~ClassifyingAhead();
    ClassifyingAhead(const ClassifyingAhead&) = delete;
    ClassifyingAhead& operator=(const ClassifyingAhead&) = delete;

    // True on a thread that holds a ClassifyingAhead.
    static bool active();
    // Marks the file being classified as the walk's to classify.
    static void leaveToWalk();
    // Whether leaveToWalk was called since the last look; clears the mark.
    static bool leftToWalk();
    // Counts the ClassifyingAhead begun on this thread: what a classifier
    // remembers between files is kept only while this stays the same.
    static unsigned long scope();

private:
    bool outer_;
};
