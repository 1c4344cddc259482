#include "ui/ScreenPath.h"

#include "platform/foundation/PathText.h"
#include "platform/uikit/UINavigationController.h"
#include "ui/ZVDViewController.h"

std::vector<std::string> namesBelowRoot(const NodePath& path) {
    std::vector<std::string> names;
    for (size_t i = 1; i < path.size(); ++i)
        names.push_back(path[i]->name());
    return names;
}

std::vector<std::string> splitCategoryPath(const std::string& categoryPath) {
    std::vector<std::string> names;
    for (std::string_view piece : splitPieces(categoryPath, '/'))
        if (!piece.empty()) names.emplace_back(piece);
    return names;
}

long rowNamed(const ZVDViewController* screen, const std::string& name) {
    std::vector<Ref<ZVDNode>> nodes = screen->currentNodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i]->key() == name) return long(i);
    return -1;
}

ZVDViewController* openScreensAlongPath(UINavigationController* nav, const std::vector<std::string>& names,
                                        size_t* found) {
    if (found) *found = 0;
    if (!nav || nav->viewControllers().empty()) return nullptr;
    while (nav->viewControllers().size() > 1)
        nav->popViewControllerAnimated(false);
    auto* screen = qobject_cast<ZVDViewController*>(nav->topViewController());
    for (const std::string& name : names) {
        if (!screen) break;
        long row = rowNamed(screen, name);
        if (row < 0) break;
        ZVDViewController* next = screen->controllerWithNode(screen->currentNodes()[size_t(row)]);
        if (!next) break;
        nav->pushViewController(next, false);
        screen = next;
        if (found) ++*found;
    }
    return screen;
}

ZVDViewController* pushScreens(ZVDViewController* from, const NodePath& nodes) {
    UINavigationController* nav = from ? from->navigationController() : nullptr;
    if (!nav) return from;
    ZVDViewController* screen = from;
    for (size_t i = 0; i < nodes.size(); ++i) {
        ZVDViewController* next = screen->controllerWithNode(nodes[i]);
        if (!next) break;
        nav->pushViewController(next, i + 1 == nodes.size());
        screen = next;
    }
    return screen;
}

void selectRowOfNode(ZVDViewController* screen, const ZVDNode* node) {
    UITableView* table = screen ? screen->tableView() : nullptr;
    if (!table) return;
    std::vector<Ref<ZVDNode>> nodes = screen->currentNodes();
    for (size_t i = 0; i < nodes.size(); ++i)
        if (nodes[i].get() == node) {
            table->selectRowAtIndexPath(NSIndexPath::indexPathForRow(long(i), 0), false,
                                        UITableViewScrollPositionMiddle);
            table->setFocus();
            return;
        }
}
