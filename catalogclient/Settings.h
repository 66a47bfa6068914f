// This library's settings: the shared client settings, in a store of its own.
#pragma once

#include "catalogclient/shared/ClientSettings.h"

namespace tessnet {

using Settings = webclient::ClientSettings;
struct Library;  // names this library's store

inline Settings DefaultSettings() { return webclient::BuiltSettings(); }
using webclient::SettingsFor;
inline Settings CurrentSettings() { return webclient::StoreOf<Library>().Copy(); }
inline void ReplaceSettings(Settings settings) { webclient::StoreOf<Library>().Replace(std::move(settings)); }

}  // namespace tessnet
