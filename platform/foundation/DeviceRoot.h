// The device root: every absolute path the system names is a device path,
// resolved under the device root ("/" unless a device file system mounted on
// or copied to this machine is chosen). Inside the root, symbolic links
// resolve as if it were "/".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace foundation {

// Chooses the device root; false (with errno set) when it does not exist or is
// not a directory. The default is "/".
bool setDeviceRoot(const std::string& hostDirectory);
// The device root as a canonical host path ("/" or "/x/y", no trailing "/").
const std::string& deviceRoot();
bool deviceRootIsSlash();
// A descriptor of the device root directory, open for the life of the process.
int deviceRootFd();

// The host path of a device path, joined lexically (no link is resolved).
std::string hostPath(std::string_view devicePath);
// The device path of a host path under the device root, or nothing.
std::optional<std::string> devicePathOfHost(std::string_view hostPath);

// open(2) of a device path with links resolved inside the root. -1 and errno
// on failure. O_CLOEXEC is always added.
int openInRoot(std::string_view devicePath, int flags);
// Test seam: called with the device path of every openInRoot (statInRoot
// too), on the calling thread, whether the open succeeds or not; nullptr
// removes it.
using OpenObserver = void (*)(std::string_view devicePath);
void setOpenObserver(OpenObserver observer);
// stat(2) (links followed inside the root) of a device path.
bool statInRoot(std::string_view devicePath, struct stat* st);
// The canonical device path (links followed inside the root, no "." or ".."
// components, single "/"); nothing with errno set on failure.
std::optional<std::string> realpathInRoot(std::string_view devicePath);

// Total size in bytes and device of the file system holding a device path.
struct FileSystemInfo {
    uint64_t size = 0;
    uint64_t fsid = 0;
};
std::optional<FileSystemInfo> fileSystemAttributes(std::string_view devicePath);

} // namespace foundation
