// The rights the process starts with. diskpie is installed set-user-ID root:
// the effective user ID goes back to the real one before anything else, and
// a set-user-ID start gets a reset environment.
#pragma once

#include <string>
#include <vector>

// Sets the effective user ID to the real one; false when that fails (the
// caller must stop rather than run on as root). Records whether the process
// started set-user-ID.
bool dropEffectiveUser();
bool startedSetUserId();
// Keeps only the allow-listed variables (display, session bus, runtime dir,
// home, user, locale, terminal, time zone) and sets the trusted PATH.
void resetEnvironment();
extern const char* const kTrustedPath;
