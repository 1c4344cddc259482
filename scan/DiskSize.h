#pragma once
#include <cstdint>

// The sum of the capacities of the file systems holding "/private/var" and
// "/" (device paths). One that cannot be read adds 0; when both lie on one
// file system (a device tree copied onto one disk) it counts once.
uint64_t measureDiskSize();
