#include "catalogclient/Settings.h"

#include <mutex>

#include "tessaly/BuildSettings.h"

namespace tessnet {
namespace {

// Guards gSettings; taken alone, only to copy or replace it.
std::mutex gSettingsLock;
Settings gSettings = DefaultSettings();

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.catalogUrl = tessaly::settings::kCatalogUrl;
  s.toolUrl = tessaly::settings::kToolUrl;
  s.probeUrl = tessaly::settings::kProbeUrl;
  s.caBundle = tessaly::settings::kCaBundle;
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

}  // namespace tessnet
