// The effective user ID for a removal. It is raised to root only when the
// device root is "/": a copied or mounted device tree, its package database
// and its scripts are the user's to shape, so there every deleter keeps the
// user's own rights.
#pragma once

#include <optional>

#include "platform/foundation/DeviceRoot.h"
#include "platform/process/Rights.h"

class DeviceRootScope {
public:
    DeviceRootScope() noexcept {
        if (foundation::deviceRootIsSlash()) scope_.emplace();
    }
    DeviceRootScope(const DeviceRootScope&) = delete;
    DeviceRootScope& operator=(const DeviceRootScope&) = delete;
    // True while the effective user ID is 0 by this scope.
    bool raised() const { return scope_ && scope_->raised(); }

private:
    std::optional<process::RootScope> scope_; // lowers back to the real user, checked
};
