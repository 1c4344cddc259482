#include "delete/RootRights.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/process/RootHelper.h"

namespace {

bool removeWithDeviceRights(process::RootRequest request, const std::string& devicePath, std::string* error) {
    // What this process sees at the path now: only that item goes.
    struct stat st;
    std::string relative = "." + devicePath;
    if (devicePath.empty() || devicePath.front() != '/' ||
        fstatat(foundation::deviceRootFd(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int code = devicePath.empty() || devicePath.front() != '/' ? EINVAL : errno;
        *error = "Could not remove \"" + devicePath + "\": " + std::strerror(code);
        return false;
    }
    process::RootReply reply;
    if (foundation::deviceRootIsSlash() && process::rootHelperRunning())
        reply = process::askRootHelper(request, devicePath, st.st_dev, st.st_ino);
    else
        reply = process::performRemoval(foundation::deviceRootFd(), request, devicePath, st.st_dev, st.st_ino,
                                        nullptr);
    if (!reply.done) *error = reply.error;
    return reply.done;
}

} // namespace

bool removeFileWithDeviceRights(const std::string& devicePath, std::string* error) {
    return removeWithDeviceRights(process::RootRequest::RemoveFile, devicePath, error);
}

bool removeAttachmentFolderWithDeviceRights(const std::string& devicePath, std::string* error) {
    return removeWithDeviceRights(process::RootRequest::RemoveAttachmentFolder, devicePath, error);
}

bool packageRemovalByRootHelper() {
    return foundation::deviceRootIsSlash() && process::rootHelperRunning();
}
