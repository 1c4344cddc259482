#include "platform/process/RootHelper.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/process/ChildRun.h"

namespace process {

const std::string_view kAttachmentsFolder = "/private/var/mobile/Library/SMS/Attachments/";

bool isInsideAttachmentsFolder(std::string_view devicePath) {
    return devicePath.size() > kAttachmentsFolder.size() && devicePath.starts_with(kAttachmentsFolder);
}

bool isValidPackageName(std::string_view name) {
    auto isAlnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    size_t colon = name.find(':');
    std::string_view package = name.substr(0, colon);
    if (package.empty() || !isAlnum(package.front())) return false;
    for (char c : package)
        if (!isAlnum(c) && c != '+' && c != '-' && c != '.' && c != '_') return false;
    if (colon == std::string_view::npos) return true;
    std::string_view arch = name.substr(colon + 1);
    if (arch.empty()) return false;
    for (char c : arch)
        if (!isAlnum(c) && c != '-') return false;
    return true;
}

namespace {

bool setUserIdStart = false;
int helperSocket = -1;
std::mutex helperMutex; // one request at a time

// The messages: a fixed header, then the text.
struct RequestHeader {
    uint32_t request;
    uint32_t length;
    uint64_t device;
    uint64_t inode;
};
struct ReplyHeader {
    uint32_t done;
    uint32_t length;
};
constexpr size_t kMaxText = 8192;

RootReply refused(std::string why) {
    return {false, std::move(why)};
}

RootReply removePackage(std::string_view name, bool rootless, int output) {
    if (!isValidPackageName(name))
        return refused(std::string(name) + " is not a valid package name; nothing was run");
    std::vector<std::string> args{"dpkg"};
    if (rootless) args.emplace_back("--admindir=/var/jb/var/lib/dpkg");
    args.insert(args.end(), {"-r", "--", std::string(name)});
    ChildRunOptions options;
    options.environment = {std::string("PATH=") + kTrustedPath, "HOME=/root", "LC_ALL=C"};
    options.identity = ChildIdentity{0, 0};
    options.defaultLimits = true;
    options.outputFd = output;
    ChildRun run = runChild(findProgram("dpkg", kTrustedPath), args, options);
    if (run.succeeded()) return {true, {}};
    return refused("dpkg " + run.outcome());
}

// The helper's loop: one request, one reply, until the main process closes
// its end.
[[noreturn]] void serve(int socket, const UserCredentials& user) {
    int root = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::vector<char> buffer(sizeof(RequestHeader) + kMaxText);
    for (;;) {
        // A request may come with the main process's standard error, where
        // dpkg's output goes (it may have moved since the start, under a
        // terminal screen).
        struct iovec data {
            buffer.data(), buffer.size()
        };
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        struct msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        ssize_t n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(0);
        int output = -1;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
                c->cmsg_len == CMSG_LEN(sizeof(int)))
                std::memcpy(&output, CMSG_DATA(c), sizeof output);
        RootReply reply;
        RequestHeader header;
        if (static_cast<size_t>(n) < sizeof header) {
            reply = refused("malformed request");
        } else {
            std::memcpy(&header, buffer.data(), sizeof header);
            std::string_view text(buffer.data() + sizeof header, static_cast<size_t>(n) - sizeof header);
            auto request = static_cast<RootRequest>(header.request);
            if (header.length != text.size() || text.find('\0') != std::string_view::npos)
                reply = refused("malformed request");
            else if (request == RootRequest::RemovePackage || request == RootRequest::RemoveRootlessPackage)
                reply = removePackage(text, request == RootRequest::RemoveRootlessPackage,
                                      output >= 0 ? output : STDERR_FILENO);
            else if (root < 0)
                reply = refused("the device root cannot be opened");
            else
                reply = performRemoval(root, request, text, static_cast<dev_t>(header.device),
                                       static_cast<ino_t>(header.inode), &user);
        }
        if (output >= 0) close(output);
        if (reply.error.size() > kMaxText) reply.error.resize(kMaxText);
        std::vector<char> out(sizeof(ReplyHeader) + reply.error.size());
        ReplyHeader rh{reply.done ? 1u : 0u, static_cast<uint32_t>(reply.error.size())};
        std::memcpy(out.data(), &rh, sizeof rh);
        std::memcpy(out.data() + sizeof rh, reply.error.data(), reply.error.size());
        while (send(socket, out.data(), out.size(), MSG_NOSIGNAL) < 0 && errno == EINTR) {
        }
    }
}

} // namespace

RootReply performRemoval(int rootFd, RootRequest request, std::string_view devicePath, dev_t device,
                         ino_t inode, const UserCredentials* visibleTo) {
    bool folder = request == RootRequest::RemoveAttachmentFolder;
    if (request != RootRequest::RemoveFile && !folder) return refused("unknown request");
    std::string path(devicePath);
    if (folder && !isInsideAttachmentsFolder(path))
        return refused("Not in an attachment's own folder, nothing removed: " + path);
    RemovalRules rules;
    rules.expected = std::make_pair(device, inode);
    rules.visibleTo = visibleTo;
    std::string error;
    if (removeBelowRoot(rootFd, path, folder, rules, &error)) return {true, {}};
    return refused(error);
}

bool startRootHelperAndDropRights(std::string* error) {
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) {
        *error = std::string("cannot read the user IDs: ") + std::strerror(errno);
        return false;
    }
    setUserIdStart =
        euid != ruid || suid != ruid || egid != rgid || sgid != rgid || getauxval(AT_SECURE) != 0;
    if (!setUserIdStart) return true;
    if (euid == 0 && ruid != 0) {
        UserCredentials user{ruid, rgid, {}};
        int count = getgroups(0, nullptr);
        if (count > 0) {
            user.groups.resize(static_cast<size_t>(count));
            count = getgroups(count, user.groups.data());
            user.groups.resize(count > 0 ? static_cast<size_t>(count) : 0);
        }
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
            *error = std::string("cannot make the root helper's socket: ") + std::strerror(errno);
            return false;
        }
        pid_t pid = fork();
        if (pid < 0) {
            *error = std::string("cannot start the root helper: ") + std::strerror(errno);
            return false;
        }
        if (pid == 0) {
            close(pair[0]);
            // Only standard input, output, error and the socket stay open.
            int socket = pair[1] == 3 ? 3 : dup3(pair[1], 3, O_CLOEXEC);
            if (socket != 3) _exit(1);
            close_range(4, ~0U, 0);
            serve(socket, user);
        }
        close(pair[1]);
        helperSocket = pair[0];
    }
    // For good: no ID of the process is root (or the program's owner) again.
    uid_t r, e, s;
    gid_t rg, eg, sg;
    bool dropped = setresgid(rgid, rgid, rgid) == 0 && setresuid(ruid, ruid, ruid) == 0 &&
                   getresuid(&r, &e, &s) == 0 && getresgid(&rg, &eg, &sg) == 0 && r == ruid && e == ruid &&
                   s == ruid && rg == rgid && eg == rgid && sg == rgid;
    if (!dropped) {
        *error = std::string("cannot set the user and group IDs to the real ones: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool startedSetUserId() {
    return setUserIdStart;
}

bool rootHelperRunning() {
    return helperSocket >= 0;
}

RootReply askRootHelper(RootRequest request, std::string_view text, dev_t device, ino_t inode) {
    std::lock_guard lock(helperMutex);
    if (helperSocket < 0) return refused("no root helper is running");
    if (text.size() > kMaxText) return refused("the path is too long for the root helper");
    RequestHeader header{static_cast<uint32_t>(request), static_cast<uint32_t>(text.size()),
                         static_cast<uint64_t>(device), static_cast<uint64_t>(inode)};
    std::vector<char> out(sizeof header + text.size());
    std::memcpy(out.data(), &header, sizeof header);
    std::memcpy(out.data() + sizeof header, text.data(), text.size());
    // Standard error goes with the request, when it is open.
    struct iovec data {
        out.data(), out.size()
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    int output = STDERR_FILENO;
    if (fcntl(output, F_GETFD) >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        struct cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &output, sizeof output);
    }
    ssize_t sent;
    while ((sent = sendmsg(helperSocket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(out.size())) return refused("the root helper is gone");
    std::vector<char> in(sizeof(ReplyHeader) + kMaxText);
    ssize_t n;
    while ((n = recv(helperSocket, in.data(), in.size(), 0)) < 0 && errno == EINTR) {
    }
    ReplyHeader reply;
    if (n < static_cast<ssize_t>(sizeof reply)) return refused("the root helper is gone");
    std::memcpy(&reply, in.data(), sizeof reply);
    std::string errorText(in.data() + sizeof reply, static_cast<size_t>(n) - sizeof reply);
    return {reply.done != 0, errorText};
}

} // namespace process
