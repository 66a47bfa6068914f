// Where a client library's requests go, what opens a web page and how long requests may take:
// made once from the build settings for both libraries. Tests replace them to reach servers of
// their own.
#pragma once

#include <string>

#include "catalogclient/shared/RequestSettings.h"

namespace webclient {

// Certificate bundle and time limits come from RequestSettings. The catalog client reads the
// catalog, tool and probe addresses; the usage reports the tool address and the opener.
struct ClientSettings : RequestSettings {
  std::string catalogUrl;  // scheme and host, the catalog paths follow
  std::string toolUrl;     // scheme and host, the tool paths follow
  std::string probeUrl;
  std::string opener;  // program that opens a web address, given as its one argument
};

ClientSettings BuiltSettings();
// The built settings pointed at one service's two addresses, the probe at the catalog's root.
ClientSettings SettingsFor(const std::string& catalogUrl, const std::string& toolUrl);

// The one store of library `Library`'s settings, holding the built ones until replaced. Each
// library names itself, so two linked into one program (as the tests link them) keep a store
// each; in the shipped libraries nothing is visible outside its own one anyway.
template <typename Library>
SettingsStore<ClientSettings>& StoreOf() {
  static SettingsStore<ClientSettings> store(BuiltSettings());
  return store;
}

}  // namespace webclient
