// Where the requests go and how long they may take. Built from the build settings; tests
// replace them to reach servers of their own.
#pragma once

#include <string>

#include "catalogclient/shared/RequestSettings.h"

namespace tessnet {

// Certificate bundle and time limits come from the shared part.
struct Settings : webclient::RequestSettings {
  std::string catalogUrl;  // scheme and host, the catalog paths follow
  std::string toolUrl;
  std::string probeUrl;
};

Settings DefaultSettings();
// The defaults pointed at one service's two addresses, the probe at the catalog's root.
Settings SettingsFor(const std::string& catalogUrl, const std::string& toolUrl);
Settings CurrentSettings();
void ReplaceSettings(Settings settings);

}  // namespace tessnet
