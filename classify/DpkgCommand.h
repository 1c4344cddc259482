// How the package tool is invoked for the device: inside the device root, and
// in the untranslated C locale whose output the system parses.
#pragma once

#include <string>
#include <vector>

#include "classify/CommandRunner.h"

// The host path of the package database dpkg is given: /var/lib/dpkg, or
// the device's, resolved inside the device root.
std::string dpkgAdminDirectory();

// "dpkg", then --root=<device root> and --admindir=<its package database,
// resolved inside the device root> when the device root is not "/", then args.
std::vector<std::string> dpkgArguments(const std::vector<std::string>& args);

// LC_ALL=C and no LANGUAGE, so messages and listings come untranslated.
const EnvironmentChanges& untranslatedEnvironment();
