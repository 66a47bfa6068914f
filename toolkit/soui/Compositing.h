// Whether per-pixel alpha of a top-level window reaches the screen.
#pragma once

#include <functional>

namespace SOUI {

// False on X11 while no compositing manager runs: a translucent window's see-through pixels
// would show black there. True on every other platform, the offscreen one included.
bool DesktopComposites();
// Stands `probe` in for the desktop's answer (tests); an empty function asks the desktop again.
void SetCompositingProbe(std::function<bool()> probe);

}  // namespace SOUI
