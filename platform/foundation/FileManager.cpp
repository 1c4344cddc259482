#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/process/Removal.h"

namespace foundation {

std::vector<std::string> contentsOfDirectory(std::string_view devicePath) {
    std::vector<std::string> names;
    int fd = openInRoot(devicePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return names;
}

std::optional<std::string> contentsOfFile(std::string_view devicePath, size_t maxBytes) {
    int fd = openInRoot(devicePath, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
        close(fd);
        return std::nullopt;
    }
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            if (data.size() >= maxBytes) break;
            // The file may have grown since fstat.
            data.resize(std::min(maxBytes, data.size() + 4096));
        }
        ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    data.resize(done);
    return data;
}

bool removeItemAtPath(std::string_view devicePath, std::string* error) {
    return process::removeBelowRoot(deviceRootFd(), devicePath, true, {}, error);
}
bool removeFileAtPath(std::string_view devicePath, std::string* error) {
    return process::removeBelowRoot(deviceRootFd(), devicePath, false, {}, error);
}

} // namespace foundation
