// The process's user IDs. diskpie is installed set-user-ID root: the effective
// user ID goes back to the real one before anything else runs, and is raised
// to root only for the scope of a RootScope. Going back to the real user is
// always checked; a process that cannot do so stops rather than run on as root.
#pragma once

#include <sys/types.h>

namespace process {

// The start-up drop: sets the effective user ID to the real one and records
// whether the process started set-user-ID. False when the drop fails; the
// caller must stop.
bool dropEffectiveUser();
bool startedSetUserId();

// Sets the effective user ID back to the real user ID and checks that it took.
// When it did not, logs the reason and aborts the process.
void lowerToRealUser() noexcept;

// Raises the effective user ID to 0 for the life of the object and lowers it
// back to the real user ID when the object ends, on every path out of the
// scope (return, failure, exception). The raise may fail (the process did not
// start set-user-ID); the work then runs with the user's own rights, and
// raised() says so. While raised, every thread of the process runs as root,
// so scopes are short and never nest.
class RootScope {
public:
    RootScope() noexcept;
    ~RootScope() { lowerToRealUser(); }
    RootScope(const RootScope&) = delete;
    RootScope& operator=(const RootScope&) = delete;

    bool raised() const { return raised_; }

private:
    bool raised_ = false;
};

// The search path for a process that started set-user-ID, and for every
// command run as root.
extern const char* const kTrustedPath;

// Keeps only the allow-listed variables (display, session bus, runtime dir,
// home, user, locale, terminal, time zone) and sets the trusted PATH.
void resetEnvironment();

} // namespace process
