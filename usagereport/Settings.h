// Where the tool service is, how long requests may take and what opens web pages. Built from
// the build settings; tests replace them.
#pragma once

#include <string>

namespace tesspulse {

struct Settings {
  std::string toolUrl;   // scheme and host, the paths follow
  std::string caBundle;  // empty: the system's bundle
  std::string opener;    // program that opens a web address, given as its one argument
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

}  // namespace tesspulse
