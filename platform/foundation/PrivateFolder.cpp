#include "platform/foundation/PrivateFolder.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace foundation {

namespace {

// The folders that exist now, for the signal handler: fixed slots, each
// claimed and released with an atomic flag, so the handler reads only whole
// paths and allocates nothing.
constexpr int kSlots = 32;
struct Slot {
    std::atomic<bool> used{false};
    std::atomic<bool> ready{false};
    char path[PATH_MAX];
};
Slot slots[kSlots];

// Removes the files of a folder (it holds no folders) and the folder, with
// async-signal-safe calls only.
void removeFlatFolder(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        // Passes until one removes nothing: removing entries while listing
        // may make the listing skip some.
        for (bool removed = true; removed;) {
            removed = false;
            lseek(fd, 0, SEEK_SET);
            for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
                for (long at = 0; at < n;) {
                    auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
                    at += entry->d_reclen;
                    const char* name = entry->d_name;
                    if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                        removed = unlinkat(fd, name, 0) == 0 || removed;
                }
            }
        }
        close(fd);
    }
    rmdir(path);
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
// What each signal did before the handler: its handler runs after the
// folders are gone (a terminal screen restores itself and ends the process).
struct sigaction previous[3];

void onSignal(int signal) {
    for (Slot& slot : slots)
        if (slot.ready.load(std::memory_order_acquire)) removeFlatFolder(slot.path);
    for (int i = 0; i < 3; ++i) {
        if (kSignals[i] != signal) continue;
        const struct sigaction& before = previous[i];
        if (before.sa_flags & SA_SIGINFO) {
            if (before.sa_sigaction) {
                siginfo_t info{};
                info.si_signo = signal;
                before.sa_sigaction(signal, &info, nullptr);
                return;
            }
        } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
            before.sa_handler(signal);
            return;
        }
    }
    // Ends the process as the signal would have.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

// Installs the handler once, for each signal the process does not ignore.
void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < 3; ++i) {
            if (sigaction(kSignals[i], nullptr, &previous[i]) != 0) continue;
            if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
            struct sigaction handler {};
            handler.sa_handler = onSignal;
            sigemptyset(&handler.sa_mask);
            for (int other : kSignals)
                sigaddset(&handler.sa_mask, other);
            sigaction(kSignals[i], &handler, nullptr);
        }
    });
}

} // namespace

PrivateFolder::PrivateFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base == '/' ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (folder.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return;
    }
    installHandler();
    for (int i = 0; i < kSlots && slot_ < 0; ++i) {
        bool expected = false;
        if (slots[i].used.compare_exchange_strong(expected, true)) slot_ = i;
    }
    if (slot_ < 0) {
        errno = EBUSY; // a folder no signal would remove is not made
        return;
    }
    if (!mkdtemp(folder.data())) { // made 0700
        int error = errno;
        slots[slot_].used.store(false);
        slot_ = -1;
        errno = error;
        return;
    }
    path_ = folder;
    std::memcpy(slots[slot_].path, folder.c_str(), folder.size() + 1);
    slots[slot_].ready.store(true, std::memory_order_release);
}

PrivateFolder::~PrivateFolder() {
    if (slot_ >= 0) {
        slots[slot_].ready.store(false, std::memory_order_release);
        slots[slot_].used.store(false, std::memory_order_release);
    }
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace foundation
