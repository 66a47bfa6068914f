/*
 * Keeps one process-wide Settings value, built from the build settings on first use; reading gives
 * a copy, so a request under way keeps the values it started with.
 */
#include "usagereport/Settings.h"

#include "tessaly/BuildSettings.h"

namespace tesspulse {
namespace {

webclient::SettingsStore<Settings>& Store() {
  static webclient::SettingsStore<Settings> store(DefaultSettings());
  return store;
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.toolUrl = tessaly::settings::kToolUrl;
  s.caBundle = tessaly::settings::kCaBundle;
  s.opener = tessaly::settings::kOpener;
  return s;
}

Settings CurrentSettings() { return Store().Copy(); }

void ReplaceSettings(Settings settings) { Store().Replace(std::move(settings)); }

}  // namespace tesspulse
