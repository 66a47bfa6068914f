// What the engine and the store need of the main window, which implements it.
#pragma once

namespace tessaly {

// The parent of anything shown while folders are created. Folder creation for downloads and
// local files happens only once an owner is set, as it does before the window exists.
class IOwnerWindow {
 public:
  virtual ~IOwnerWindow() = default;
};

}  // namespace tessaly
