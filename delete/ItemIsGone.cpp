#include "delete/ItemIsGone.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"

bool itemIsGone(const std::string& devicePath) {
    // Resolved as the removals resolve it: no link in any component. A path
    // through a link (a folder swapped for one) is not known to be gone.
    std::string rel = "." + devicePath;
    struct open_how how = {};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_BENEATH;
    long fd = syscall(SYS_openat2, foundation::deviceRootFd(), rel.c_str(), &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = foundation::openInRoot(devicePath, O_PATH | O_NOFOLLOW);
    if (fd >= 0) {
        close(int(fd));
        return false;
    }
    return errno == ENOENT || errno == ENOTDIR;
}
