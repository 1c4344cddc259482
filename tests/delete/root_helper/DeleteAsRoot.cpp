// Installed set-user-ID root by the tests and started by an unprivileged
// user: starts the root helper and drops to the real user as the program
// does, then runs one deleter on a node for a file, under the device root
// given (or "/").
//   delete_root_helper regular|parent CATEGORY_PATH DEVICE_PATH [DEVICE_ROOT]
// Exit 0 when the deleter returned true, 1 when false, 2 on wrong use.
#include <cstdio>
#include <string>

#include "delete/Deleters.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"
#include "platform/process/Rights.h"
#include "scan/NodeFiles.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sys/auxv.h>
extern "C" const char* __asan_default_options() {
    return getauxval(AT_SECURE) ? "detect_leaks=0" : "";
}
#endif

int main(int argc, char** argv) {
    std::string error;
    if (!process::startRootHelperAndDropRights(&error)) return 3;
    if (argc < 4) return 2;
    if (argc > 4 && !foundation::setDeviceRoot(argv[4])) return 2;
    std::string deleter = argv[1];
    Ref<ZVDNode> root = ZVDNode::init();
    addNode(*root, argv[2], argv[3]);
    ZVDNode* node = root.get();
    std::string path = argv[2];
    for (size_t i = 0; node && i <= path.size();) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        node = node->child(path.substr(i, j - i));
        i = j + 1;
    }
    if (!node) return 2;
    if (deleter == "regular") return regularDelete(*node) ? 0 : 1;
    if (deleter == "parent") return parentDelete(*node) ? 0 : 1;
    return 2;
}
