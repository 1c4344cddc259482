// A private temporary folder (mode 0700, in TMPDIR or /tmp) that goes away
// on every way out: when the object ends, and when SIGINT, SIGTERM or SIGHUP
// arrives while the folder exists (then the signal's earlier handler runs, or
// the process ends as the signal would end it).
#pragma once

#include <string>

namespace foundation {

class PrivateFolder {
public:
    // Makes "<TMPDIR>/<prefix>XXXXXX"; path() is empty when that failed
    // (errno says why).
    explicit PrivateFolder(const char* prefix);
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    int slot_ = -1; // its place among the folders a signal removes
};

} // namespace foundation
