// The made-up catalog the store benchmarks load: 2,000 applications in the 17 categories,
// the same on every run.
#pragma once

#include "common/Records.h"

namespace tessaly_bench {

constexpr int kCatalogApps = 2000;

// Where the rare word "星河" stands, in one application of a hundred.
enum class RareWordIn { Name, Description };

CatalogSession MakeCatalog(RareWordIn rare);

}  // namespace tessaly_bench
