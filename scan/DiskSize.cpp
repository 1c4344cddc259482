#include "scan/DiskSize.h"

#include "platform/foundation/DeviceRoot.h"

uint64_t measureDiskSize() {
    uint64_t total = 0;
    auto var = foundation::fileSystemAttributes("/private/var");
    if (var) total += var->size;
    auto slash = foundation::fileSystemAttributes("/");
    if (slash && !(var && var->fsid == slash->fsid)) total += slash->size;
    return total;
}
