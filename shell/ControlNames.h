// What the program tells screen readers and the keyboard beyond what its layouts show: names
// for the controls that show only a picture, and the main window's Tab order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tessaly {

// By control name. A new picture-only button gets its line here.
std::map<std::wstring, std::wstring> ControlNames();
// Hands the table to the toolkit; once, after the application is made.
void InstallControlNames();
// Search box, category column, the page's rows, its other controls, the one-click button, then
// the caption's buttons.
std::vector<std::wstring> MainWindowFocusOrder();

inline constexpr const wchar_t* kSettingsTitle = L"设置中心";

}  // namespace tessaly
