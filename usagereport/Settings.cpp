#include "usagereport/Settings.h"

#include <mutex>

#include "tessaly/BuildSettings.h"

namespace tesspulse {
namespace {

// Guards gSettings; taken alone, only to copy or replace it.
std::mutex gSettingsLock;
Settings gSettings = DefaultSettings();

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.toolUrl = tessaly::settings::kToolUrl;
  s.caBundle = tessaly::settings::kCaBundle;
  s.opener = tessaly::settings::kOpener;
  return s;
}

Settings CurrentSettings() {
  std::lock_guard<std::mutex> hold(gSettingsLock);
  return gSettings;
}

void ReplaceSettings(Settings settings) {
  std::lock_guard<std::mutex> hold(gSettingsLock);
  gSettings = std::move(settings);
}

}  // namespace tesspulse
