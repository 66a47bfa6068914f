// Keyboard focus across a host's windowless controls: the Tab order, moving within a list's
// rows, and the modifier keys the program asks about.
#pragma once

#include <vector>

#include "toolkit/soui/Win32Types.h"

namespace SOUI {

class SWindow;
class SHostWnd;

constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;  // Alt

// Win32's answer for a modifier: the high bit set while the key is held.
short GetKeyState(int vk);

// A control Tab stops at: focusable, enabled and shown.
bool IsFocusStop(SWindow* w);
// A stop that Tab itself lands on: a list whose rows hold controls is walked through them.
bool IsTabStop(SWindow* w);
// The stops of `host` in the order Tab visits them (see the host's SetFocusOrder).
std::vector<SWindow*> FocusChain(SHostWnd* host);
// Tab (forward) or Shift+Tab: focuses the next stop, wrapping round, and shows the focus ring.
// Leaving the last shown row of a list that has more rows scrolls the next row in first.
// Returns the new focus, null when the window has no stop.
SWindow* MoveFocus(SHostWnd* host, bool forward);
// Up and Down while the focus is inside a list's row: the same control of the row above or
// below (scrolled into view). True when the key was used.
bool MoveFocusAcrossRows(SHostWnd* host, UINT vk);
// Whether Space and Return press `w` (a button, a link, a check box or radio).
bool PressesOnKey(SWindow* w);

}  // namespace SOUI
