#include "scan/NodeFiles.h"

#include <sys/stat.h>

#include "model/PathAtom.h"
#include "model/ZVDNode.h"
#include "platform/foundation/DeviceRoot.h"

uint64_t addNode(ZVDNode& root, std::string_view categoryPath, std::string_view forFile) {
    struct stat st;
    uint64_t size = foundation::statInRoot(forFile, &st) ? static_cast<uint64_t>(st.st_size) : 0;
    PathAtom* file = PathAtom::make(nullptr, forFile);
    uint64_t added = root.addNode(categoryPath, file, size);
    file->release(); // the leaf holds its own reference
    return added;
}
