// What the main window's benchmarks share.
#pragma once

#include <string>

#include "catalogclient/Settings.h"
#include "usagereport/Settings.h"

namespace tessaly_bench {

// Both client libraries at the benchmark's own servers; the opener opens nothing.
inline void PointLibrariesAt(const std::string& catalog, const std::string& tool) {
  tessnet::ReplaceSettings(tessnet::SettingsFor(catalog, tool));
  tesspulse::Settings pulse = tesspulse::DefaultSettings();
  pulse.toolUrl = tool;
  pulse.opener = "/bin/true";
  tesspulse::ReplaceSettings(pulse);
}

}  // namespace tessaly_bench
