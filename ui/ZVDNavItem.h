// A navigation item that can carry a node.
#pragma once

#include <mutex>

#include "model/ZVDNode.h"
#include "platform/uikit/UIViewController.h"

class ZVDNavItem : public UINavigationItem {
    Q_OBJECT
public:
    explicit ZVDNavItem(QObject* parent = nullptr) : UINavigationItem(parent) {}
    Ref<ZVDNode> node() const {
        std::lock_guard lock(mutex_);
        return node_;
    }
    void setNode(Ref<ZVDNode> node) {
        std::lock_guard lock(mutex_);
        node_ = std::move(node);
    }

private:
    mutable std::mutex mutex_;
    Ref<ZVDNode> node_;
};
