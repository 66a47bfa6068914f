// Versions as the catalog writes them ("1.10", "2.0.0") and what the installed list makes of them.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "runtime/InstallHistory.h"

namespace tessaly {

struct LoadedCatalog;

// Dotted decimal parts compared as numbers, a missing part counting as 0 ("2.0" = "2.0.0",
// "1.10" > "1.9"); blanks around the whole are ignored. Negative, zero or positive; none when
// either side is not dotted decimal ("v3", "1.2-beta", "1..2", "").
std::optional<int> CompareVersions(std::wstring_view a, std::wstring_view b);

// Whether the catalog's version is newer than the one installed: by number when both parse;
// otherwise any difference counts as newer, so a change of spelling ("v3" against "3") offers
// one update rather than hiding a real one. A catalog without a version offers none.
bool IsNewerVersion(std::wstring_view catalog, std::wstring_view installed);

// Marks the loaded records of applications installed before: Installed with the recorded
// version, or Updatable when the catalog's version is newer. Any thread, before the lists enter
// the store.
void MarkInstalled(LoadedCatalog& loaded, const std::vector<InstalledApp>& installed);

}  // namespace tessaly
