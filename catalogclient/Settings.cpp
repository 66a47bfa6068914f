/*
 * Fills the request settings from the build's constants and keeps one set for the whole process,
 * handed out by value so that a request under way works on its own copy.
 */
#include "catalogclient/Settings.h"

#include "tessaly/BuildSettings.h"

namespace tessnet {
namespace {

webclient::SettingsStore<Settings>& Store() {
  // Built on first use, and only once even when several threads arrive together.
  static webclient::SettingsStore<Settings> store(DefaultSettings());
  return store;
}

}  // namespace

Settings DefaultSettings() {
  Settings s;
  s.catalogUrl = tessaly::settings::kCatalogUrl;
  s.toolUrl = tessaly::settings::kToolUrl;
  s.probeUrl = tessaly::settings::kProbeUrl;
  s.caBundle = tessaly::settings::kCaBundle;
  return s;
}

Settings SettingsFor(const std::string& catalogUrl, const std::string& toolUrl) {
  Settings s = DefaultSettings();
  s.catalogUrl = catalogUrl;
  s.toolUrl = toolUrl;
  s.probeUrl = catalogUrl + "/";
  return s;
}

Settings CurrentSettings() { return Store().Copy(); }

void ReplaceSettings(Settings settings) { Store().Replace(std::move(settings)); }

}  // namespace tessnet
