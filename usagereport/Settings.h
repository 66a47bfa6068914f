// Where the tool service is, how long requests may take and what opens web pages. Built from
// the build settings; tests replace them.
#pragma once

#include <string>

#include "catalogclient/shared/RequestSettings.h"

namespace tesspulse {

// Certificate bundle and time limits come from the shared part.
struct Settings : webclient::RequestSettings {
  std::string toolUrl;  // scheme and host, the paths follow
  std::string opener;   // program that opens a web address, given as its one argument
};

Settings DefaultSettings();
Settings CurrentSettings();
void ReplaceSettings(Settings settings);

}  // namespace tesspulse
