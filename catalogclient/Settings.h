// Where the requests go and how long they may take. Built from the build settings; tests
// replace them to reach servers of their own.
#pragma once

#include <string>

namespace tessnet {

struct Settings {
  std::string catalogUrl;  // scheme and host, the catalog paths follow
  std::string toolUrl;
  std::string probeUrl;
  std::string caBundle;    // empty: the system's bundle
  long connectTimeoutMs = 5000;
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is abandoned.
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 5;
  // Posts carry small bodies both ways, but libcurl averages the upload into its speed for a
  // few seconds, which would delay the low-speed abort; they get an overall limit instead.
  long postTimeoutMs = 10000;
};

Settings DefaultSettings();
Settings CurrentSettings();
void ReplaceSettings(Settings settings);

}  // namespace tessnet
