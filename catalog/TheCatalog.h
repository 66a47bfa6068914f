// The process's one catalog store, made on first use and fetching images through Tessnet.
#pragma once

#include "catalog/AppCatalog.h"

namespace tessaly {

CAppCatalog& TheCatalog();

}  // namespace tessaly
