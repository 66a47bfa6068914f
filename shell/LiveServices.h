// The running program's services: the libraries it links, its own store and the system.
#pragma once

#include "shell/ShellServices.h"

namespace tessaly {

ShellServices LiveShellServices();

}  // namespace tessaly
