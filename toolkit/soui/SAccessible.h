// The windowless controls as accessible objects (Qt accessibility, carried to screen readers by
// Qt's AT-SPI bridge). Nothing is built until a client asks: while no client listens, the
// toolkit's calls below return at once.
#pragma once

#include <QAccessible>

#include <functional>
#include <map>
#include <string>

#include "toolkit/soui/Win32Types.h"

class QAccessibleInterface;

namespace SOUI {

class SWindow;
class SHostWnd;

// ----- what the program says

// Names by control name, for controls that show a picture and no text ("btn_close" → "关闭").
// Replaces the table; looked up before a control's tip.
void SetAccessibleNames(std::map<std::wstring, std::wstring> byControlName);
// The name of one window (a row: its application, size and state; a host's root names the host
// for readers in place of its title); empty gives it back to the rules. Announced when it changes.
void SetAccessibleName(SWindow* w, const std::wstring& name);
// Overrides the role the window's kind gives (the category column's items are page tabs).
void SetAccessibleRole(SWindow* w, QAccessible::Role role);

// ----- what a reader is told (also for tests)

// Whether `w` is an object of its own in the tree; containers without a role of their own
// (plain windows, captions, tab pages without a strip …) pass their children up.
bool IsAccessibleObject(SWindow* w);
QAccessible::Role AccessibleRole(SWindow* w);
std::wstring AccessibleName(SWindow* w);
// The object for `w` (made now if need be), or null when `w` is no object of its own.
QAccessibleInterface* AccessibleInterfaceOf(SWindow* w);
// Takes the announcements instead of Qt (tests: the offscreen platform has no reader to tell);
// an empty function gives them back.
void SetAccessibleObserver(std::function<void(QAccessibleEvent*)> observer);
// How many objects have been made and not yet gone (for tests: none while nobody asks).
size_t AccessibleObjectsMade();

// ----- the toolkit's notes of change (cheap when nobody listens)

void InstallAccessibleFactory();
void AccessibleStateChanged(SWindow* w, DWORD oldState, DWORD newState);
void AccessibleTextChanged(SWindow* w);
void AccessibleValueChanged(SWindow* w, int value);
void AccessibleFocusChanged(SWindow* w);
void AccessibleWindowGone(SWindow* w);

}  // namespace SOUI
