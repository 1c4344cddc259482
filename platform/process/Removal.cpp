#include "platform/process/Removal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace process {

bool UserCredentials::canListAndEnter(const struct stat& st) const {
    if (uid == 0) return true;
    mode_t bits = st.st_mode;
    if (st.st_uid == uid)
        bits >>= 6;
    else if (st.st_gid == gid || std::find(groups.begin(), groups.end(), st.st_gid) != groups.end())
        bits >>= 3;
    return (bits & 05) == 05;
}

namespace {

// The first failure of a removal, as an error text.
struct Failure {
    std::string* error;
    bool failed = false;
    void note(const std::string& devicePath, int code) {
        if (!failed && error) *error = "Could not remove \"" + devicePath + "\": " + std::strerror(code);
        failed = true;
    }
};

// The folder at the relative path below dirfd, as an O_PATH descriptor, with
// no symbolic link in any component. With a user given, each folder on the
// way must be one that user may list and enter (EACCES otherwise). -1 and
// errno on failure.
int openFolderWithoutLinks(int dirfd, const std::vector<std::string_view>& components,
                           const UserCredentials* user) {
    if (!user) {
        std::string rel(".");
        for (auto c : components) {
            rel += '/';
            rel += c;
        }
        struct open_how how = {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
        long fd = syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        if (fd >= 0 || errno != ENOSYS) return static_cast<int>(fd);
    }
    // One component at a time. O_NOFOLLOW with O_DIRECTORY fails on a link
    // (it is not a directory itself).
    int current = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    auto visible = [user](int fd) {
        struct stat st;
        if (!user) return true;
        if (fstat(fd, &st) == 0 && user->canListAndEnter(st)) return true;
        errno = EACCES;
        return false;
    };
    if (current >= 0 && !visible(current)) {
        close(current);
        return -1;
    }
    for (auto c : components) {
        if (current < 0) return -1;
        int next = openat(current, std::string(c).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int saved = errno;
        close(current);
        if (next >= 0 && !visible(next)) {
            saved = errno;
            close(next);
            next = -1;
        }
        errno = saved;
        current = next;
    }
    return current;
}

// The ID of the mount that holds the item `name` below dirfd (the folder
// itself for an empty name). A bind mount shows part of a file system that is
// mounted elsewhere too, with the same device number: only its mount tells it
// apart. 0 where the kernel does not say.
uint64_t mountId(int dirfd, const char* name) {
    struct statx stx;
    int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name ? 0 : AT_EMPTY_PATH);
    if (statx(dirfd, name, flags, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID)) return 0;
    return stx.stx_mnt_id;
}

// Removes the folder `name` below parentFd and everything in it, depth first
// with an explicit stack of open folders. `expected` is what fstatat saw; the
// folder opened must be that same folder, and it and everything below it
// must lie on its file system and on `mount`, the mount of its parent.
void removeFolder(int parentFd, const std::string& name, const std::string& devicePath,
                  const struct stat& expected, uint64_t mount, const UserCredentials* user,
                  Failure& failure) {
    struct Frame {
        DIR* dir;
        std::string name; // in the parent folder
        std::string path; // device path, for error texts
    };
    auto openChecked = [&failure, mount, user](int at, const std::string& entry, const std::string& path,
                                               const struct stat& seen) -> DIR* {
        if (user && !user->canListAndEnter(seen)) {
            failure.note(path, EACCES); // not seen by the user: nothing below it goes
            return nullptr;
        }
        int fd = openat(at, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            failure.note(path, errno);
            return nullptr;
        }
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_dev != seen.st_dev || st.st_ino != seen.st_ino ||
            (user && !user->canListAndEnter(st))) {
            close(fd); // replaced between the look and the open
            failure.note(path, ENOENT);
            return nullptr;
        }
        if (mountId(fd, "") != mount) {
            close(fd); // a mount point, a bind mount too: not entered
            failure.note(path, EXDEV);
            return nullptr;
        }
        DIR* dir = fdopendir(fd);
        if (!dir) {
            failure.note(path, errno);
            close(fd);
        }
        return dir;
    };
    std::vector<Frame> stack;
    DIR* top = openChecked(parentFd, name, devicePath, expected);
    if (!top) return;
    stack.push_back({top, name, devicePath});
    while (!stack.empty()) {
        DIR* dir = stack.back().dir;
        int fd = dirfd(dir);
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) failure.note(stack.back().path, errno);
            Frame done = std::move(stack.back());
            stack.pop_back();
            closedir(done.dir);
            int at = stack.empty() ? parentFd : dirfd(stack.back().dir);
            if (unlinkat(at, done.name.c_str(), AT_REMOVEDIR) != 0) failure.note(done.path, errno);
            continue;
        }
        std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..") continue;
        std::string path = stack.back().path + "/" + entryName;
        struct stat st;
        if (fstatat(fd, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failure.note(path, errno);
            continue;
        }
        if (st.st_dev != expected.st_dev || mountId(fd, entryName.c_str()) != mount) {
            failure.note(path, EXDEV); // a mount point, or a file mounted over: not removed
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            if (unlinkat(fd, entryName.c_str(), 0) != 0 && errno != ENOENT) failure.note(path, errno);
            continue;
        }
        if (DIR* child = openChecked(fd, entryName, path, st)) stack.push_back({child, entryName, path});
    }
}

} // namespace

bool removeBelowRoot(int rootFd, std::string_view devicePath, bool folder, const RemovalRules& rules,
                     std::string* error) {
    Failure failure{error};
    std::string path(devicePath);
    std::vector<std::string_view> components;
    for (size_t i = 0; i < devicePath.size();) {
        size_t j = devicePath.find('/', i);
        if (j == std::string_view::npos) j = devicePath.size();
        if (j > i) components.push_back(devicePath.substr(i, j - i));
        i = j + 1;
    }
    bool valid = !components.empty() && (devicePath.empty() || devicePath.front() == '/');
    for (auto c : components)
        valid = valid && c != "." && c != "..";
    if (!valid) {
        failure.note(path, EINVAL); // never the root itself, never a path that climbs
        return false;
    }
    std::string name(components.back());
    components.pop_back();
    int parent = openFolderWithoutLinks(rootFd, components, rules.visibleTo);
    if (parent < 0) {
        failure.note(path, errno);
        return false;
    }
    struct stat st, parentSt;
    uint64_t parentMount = mountId(parent, "");
    if (fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || fstat(parent, &parentSt) != 0) {
        failure.note(path, errno);
    } else if (rules.expected &&
               (st.st_dev != rules.expected->first || st.st_ino != rules.expected->second)) {
        failure.note(path, ENOENT); // another file than the one chosen
    } else if (st.st_dev != parentSt.st_dev || mountId(parent, name.c_str()) != parentMount) {
        failure.note(path, EXDEV); // a mount point, or a file mounted over
    } else if (!S_ISDIR(st.st_mode)) {
        if (unlinkat(parent, name.c_str(), 0) != 0) failure.note(path, errno);
    } else if (!folder) {
        failure.note(path, EISDIR); // a folder where a file was recorded
    } else {
        removeFolder(parent, name, path, st, parentMount, rules.visibleTo, failure);
    }
    close(parent);
    return !failure.failed;
}

} // namespace process
