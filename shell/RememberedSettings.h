// The three settings across restarts: read into the process's settings at start, written
// whenever the settings dialog's 确定 is pressed.
#pragma once

#include <optional>
#include <string>

#include "runtime/InstallHistory.h"
#include "runtime/ProcessValues.h"

namespace tessaly {

// Puts saved settings into `settings`; a folder saved empty keeps the start value. The
// download folder taken, which the catalog's loading must not overwrite; none when nothing
// was taken.
std::optional<std::wstring> ApplySettings(const std::optional<StoredSettings>& saved, CSettings& settings);

// Saves the three settings as they are now; false when nothing could be written.
bool SaveSettings(ISettingsStore* store, const CSettings& settings);

}  // namespace tessaly
