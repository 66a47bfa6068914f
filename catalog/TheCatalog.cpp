/*
 * Concurrent first calls still build a single store, as a function-local static.
 */
#include "catalog/TheCatalog.h"

#include "catalogclient/Tessnet.h"

namespace tessaly {

CAppCatalog& TheCatalog() {
  static CAppCatalog catalog(&Image_DownLoad, &Images_DownLoad);
  return catalog;
}

}  // namespace tessaly
