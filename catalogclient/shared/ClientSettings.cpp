#include "catalogclient/shared/ClientSettings.h"

#include "tessaly/BuildSettings.h"

namespace webclient {

ClientSettings BuiltSettings() {
  ClientSettings s;
  s.catalogUrl = tessaly::settings::kCatalogUrl;
  s.toolUrl = tessaly::settings::kToolUrl;
  s.probeUrl = tessaly::settings::kProbeUrl;
  s.caBundle = tessaly::settings::kCaBundle;
  s.opener = tessaly::settings::kOpener;
  return s;
}

ClientSettings SettingsFor(const std::string& catalogUrl, const std::string& toolUrl) {
  ClientSettings s = BuiltSettings();
  s.catalogUrl = catalogUrl;
  s.toolUrl = toolUrl;
  s.probeUrl = catalogUrl + "/";
  return s;
}

}  // namespace webclient
