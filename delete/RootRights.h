// The effective user ID for a removal. It is raised to root only when the
// device root is "/": a copied or mounted device tree, its package database
// and its scripts are the user's to shape, so there every deleter keeps the
// user's own rights.
#pragma once

class DeviceRootScope {
public:
    DeviceRootScope() noexcept;
    // Back to the real user ID, checked: a process that cannot get there aborts.
    ~DeviceRootScope();
    DeviceRootScope(const DeviceRootScope&) = delete;
    DeviceRootScope& operator=(const DeviceRootScope&) = delete;
    // True while the effective user ID is 0 by this scope.
    bool raised() const { return raised_; }

private:
    bool active_ = false;
    bool raised_ = false;
};
