// Where the program and its libraries live.
#pragma once

#include <filesystem>

namespace tessaly::platform {

// The running program's file (/proc/self/exe).
std::filesystem::path ExecutablePath();
// The file of the shared object or program that holds `symbol`, as the loader opened it (a
// link stays a link); empty when unknown.
std::filesystem::path ModulePathOf(const void* symbol);

}  // namespace tessaly::platform
