// The user's folders that the program uses outside its own: where a second copy is told apart
// and where pictures go when the program's folder cannot be written. Empty when the
// environment names none.
#pragma once

#include <filesystem>

namespace tessaly {

// $XDG_CACHE_HOME/tessaly, else ~/.cache/tessaly.
std::filesystem::path UserCacheFolder();
// $XDG_RUNTIME_DIR/tessaly.lock; without a runtime folder, the user's state folder
// ($XDG_STATE_HOME/tessaly, else ~/.local/state/tessaly) holds instance.lock.
std::filesystem::path InstanceLockFile();

}  // namespace tessaly
