// Captures the system log's lines for the life of the object.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Log.h"

class LogCapture {
public:
    LogCapture() {
        foundation::setLogCapture([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { foundation::setLogCapture(nullptr); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(const std::string& line) const {
        auto l = lines();
        return std::find(l.begin(), l.end(), line) != l.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
