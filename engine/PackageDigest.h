// The SHA-256 of a package, read through the descriptor it is checked and run from.
#pragma once

#include <string>

namespace tessaly {

// Lower-case hex of the whole file open on `fd` (read from its start, the offset untouched);
// empty when it cannot be read.
std::string PackageSha256(int fd);

}  // namespace tessaly
