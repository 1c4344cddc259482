// How the package tool is invoked for the device: inside the device root, on
// one of the device's package databases, and in the untranslated C locale
// whose output the system parses.
#pragma once

#include <string>
#include <vector>

#include "classify/CommandRunner.h"

// The device's package database, and a rootless jailbreak's: its dpkg
// lives under /var/jb (a link into /private/preboot/...), and its file
// lists name paths under /var/jb/.
inline constexpr const char* kDpkgDatabase = "/var/lib/dpkg";
inline constexpr const char* kRootlessDpkgDatabase = "/var/jb/var/lib/dpkg";

// The databases a scan indexes: the device's, and the rootless one when the
// tree has that folder (then the device's only when it has that one too).
std::vector<std::string> dpkgDatabases();

// The host path of a package database dpkg is given: the device path under
// "/", else resolved inside the device root.
std::string dpkgAdminDirectory(const std::string& database = kDpkgDatabase);

// "dpkg", then the database's --admindir (resolved inside the device root)
// unless it is the device's own under "/", and --root=<root> (by default the
// device root) when that is not "/", then args.
std::vector<std::string> dpkgArguments(const std::vector<std::string>& args,
                                       const std::string& database = kDpkgDatabase,
                                       const std::string& root = {});

// LC_ALL=C and no LANGUAGE, so messages and listings come untranslated.
const EnvironmentChanges& untranslatedEnvironment();
