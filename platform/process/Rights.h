// The process's user IDs and environment at a set-user-ID start: the root
// helper is forked and every ID dropped (RootHelper.h), and the environment
// is reset to a short allow-list with the trusted search path.
#pragma once

#include "platform/process/ChildRun.h"
#include "platform/process/RootHelper.h"

namespace process {

// Keeps only the allow-listed variables (display, session bus, runtime dir,
// home, user, locale, terminal, time zone) and sets the trusted PATH.
void resetEnvironment();

} // namespace process
