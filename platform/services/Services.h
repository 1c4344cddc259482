// The platform's app-uninstall and photo-library services, found through the
// class run time by name: PLGatekeeperClient always, LSApplicationWorkspace
// from system version 8.0 on, the installer's MobileInstallationUninstall
// before it (as the platform offers them).
#pragma once

namespace services {

// Registers (or, for a version that lacks one, unregisters) the service
// classes for the current system version. Safe to call again.
void registerServiceClasses();

} // namespace services
