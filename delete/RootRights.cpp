#include "delete/RootRights.h"

#include <cstdlib>
#include <unistd.h>

#include "platform/foundation/DeviceRoot.h"
#include "platform/foundation/Log.h"

DeviceRootScope::DeviceRootScope() noexcept {
    if (!foundation::deviceRootIsSlash()) return;
    active_ = true;
    raised_ = seteuid(0) == 0;
}

DeviceRootScope::~DeviceRootScope() {
    if (!active_) return;
    uid_t real = getuid();
    if (seteuid(real) != 0 || geteuid() != real) {
        foundation::NSLog("Cannot return to the real user ID %d; stopping", static_cast<int>(real));
        std::abort();
    }
}
