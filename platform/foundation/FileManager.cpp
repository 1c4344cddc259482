#include "platform/foundation/FileManager.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"
#include "platform/process/Removal.h"

namespace foundation {

namespace {
// Appends the names of a directory; 0, or the errno of the open or of the
// read that stopped the listing.
int readNames(std::string_view devicePath, std::vector<std::string>& names) {
    int fd = openInRoot(devicePath, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return errno;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        int error = errno;
        close(fd);
        return error;
    }
    int error = 0;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            error = errno;
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    closedir(dir);
    return error;
}
} // namespace

std::vector<std::string> contentsOfDirectory(std::string_view devicePath, int* error) {
    std::vector<std::string> names;
    int failure = readNames(devicePath, names);
    if (error) *error = failure;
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

bool removeEmptyFolderAtPath(std::string_view devicePath, std::string* error) {
    auto fail = [&](int code) {
        if (error)
            *error =
                formatString("Could not remove \"%@\": %@", std::string(devicePath), std::strerror(code));
        return false;
    };
    size_t slash = devicePath.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? devicePath : devicePath.substr(slash + 1);
    if (devicePath.empty() || devicePath.front() != '/' || name.empty() || name == "." || name == ".." ||
        devicePath.find("/../") != std::string_view::npos || devicePath.find("/./") != std::string_view::npos)
        return fail(EINVAL);
    // The folder that holds it, with no link in any component.
    std::string parentPath = "." + std::string(devicePath.substr(0, slash));
    struct open_how how = {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    long parent = syscall(SYS_openat2, deviceRootFd(), parentPath.c_str(), &how, sizeof how);
    if (parent < 0) return fail(errno);
    const int fd = int(parent);
    const std::string leaf(name);
    // Only a folder on its parent's mount (a mount point, a bind mount too,
    // is left alone); one that still holds anything fails with ENOTEMPTY.
    struct statx folder, above;
    int code = 0;
    if (statx(fd, leaf.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_MNT_ID, &folder) !=
            0 ||
        statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &above) != 0)
        code = errno;
    else if (!S_ISDIR(folder.stx_mode))
        code = ENOTDIR;
    else if (folder.stx_dev_major != above.stx_dev_major || folder.stx_dev_minor != above.stx_dev_minor ||
             ((folder.stx_mask & above.stx_mask & STATX_MNT_ID) && folder.stx_mnt_id != above.stx_mnt_id))
        code = EXDEV;
    else if (unlinkat(fd, leaf.c_str(), AT_REMOVEDIR) != 0)
        code = errno;
    close(fd);
    return code == 0 || fail(code);
}

} // namespace foundation
