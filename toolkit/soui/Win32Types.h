// The Win32 vocabulary the program speaks to its windows: handles, message numbers, styles.
#pragma once

#include <cstdint>

// Supplies Win32-style type names, constants and geometry structs with nothing but <cstdint>, so
// windows and messages can be handled without the platform's own headers. HWND__ is only declared,
// so an HWND can be passed and compared but not dereferenced, and the compiler rejects a plain
// HINSTANCE in its place. WPARAM and LPARAM are pointer-sized, so a message can carry a pointer as
// well as a number. The geometry structs sit in SOUI, where the window tree uses them for layout
// and hit testing.
struct HWND__;
using HWND = HWND__*;          // a host window's native window
using HINSTANCE = void*;       // a module: dlopen handle
using HMODULE = void*;
using UINT = unsigned int;
using DWORD = uint32_t;
using BOOL = int;
using BYTE = unsigned char;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using INT_PTR = intptr_t;

#ifndef TRUE
// BOOL is an int, so test it for zero: a true value such as 2 does not equal TRUE.
#define TRUE 1
#define FALSE 0
#endif

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

// Window messages, with their Win32 numbers.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_SETCURSOR = 0x0020;
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_MOUSELEAVE = 0x02A3;
constexpr UINT WM_USER = 0x0400;

// Control messages start at WM_USER, clear of the system messages above: 0x0400 + 69 gives 0x0445.
constexpr UINT EM_SETEVENTMASK = WM_USER + 69;
constexpr UINT EM_GETEVENTMASK = WM_USER + 59;
constexpr DWORD ENM_CHANGE = 0x00000001;
// A notification code, not a message; EventRENotify carries it in iNotify.
constexpr UINT EN_CHANGE = 0x0300;

constexpr WPARAM SC_MINIMIZE = 0xF020;
constexpr WPARAM SC_RESTORE = 0xF120;
constexpr WPARAM SC_CLOSE = 0xF060;

// Virtual keys.
constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_SPACE = 0x20;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_DELETE = 0x2E;

// ShowWindow.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOW = 5;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWNOACTIVATE = 4;
constexpr int SW_RESTORE = 9;

// SetWindowPos.
inline HWND const HWND_TOP = nullptr;
// A marker value that must not be dereferenced. It is const rather than constexpr because a
// reinterpret_cast cannot appear in a constant expression.
inline HWND const HWND_TOPMOST = reinterpret_cast<HWND>(intptr_t{-1});
// The SWP_NO flags suppress a change, so passing 0 changes size, position and order together.
constexpr UINT SWP_NOSIZE = 0x0001;
constexpr UINT SWP_NOMOVE = 0x0002;
constexpr UINT SWP_NOZORDER = 0x0004;
constexpr UINT SWP_NOACTIVATE = 0x0010;
constexpr UINT SWP_SHOWWINDOW = 0x0040;
constexpr UINT SWP_HIDEWINDOW = 0x0080;

// Window styles the drop-down window is created with.
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_EX_TOPMOST = 0x00000008u;
constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080u;

// Message-box styles and results.
constexpr UINT MB_OK = 0x0;
// The button sets are consecutive numbers, not bits: MB_RETRYCANCEL (5) contains the bit of
// MB_YESNO (4), so compare the whole low digit.
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr UINT MB_DEFBUTTON3 = 0x200;
// Isolates the default button: (MB_YESNO | MB_DEFBUTTON2) is 0x104, and masking leaves 0x100.
constexpr UINT MB_DEFMASK = 0xF00;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Text drawing flags (textMode).
constexpr UINT DT_LEFT = 0x0;
// DT_LEFT is 0 and cannot be tested with &; left alignment means neither this bit nor DT_RIGHT is
// set.
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_END_ELLIPSIS = 0x4000;

namespace SOUI {

struct CPoint {
  int x = 0, y = 0;
  bool operator==(const CPoint&) const = default;
};
struct CSize {
  int cx = 0, cy = 0;
  bool operator==(const CSize&) const = default;
};
// Edges as Win32 keeps them: right and bottom are one past the last pixel.
struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  constexpr CRect() = default;
  constexpr CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // Inverted edges count as empty too, since Width and Height can go negative.
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  // Half-open, so of two rectangles sharing an edge only one claims a point on it.
  bool PtInRect(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  // Reads `m` as four margins, not a rectangle: {0,0,100,40} deflated by {5,2,5,2} becomes
  // {5,2,95,38}. Nothing is clamped, so oversized margins leave inverted edges.
  void DeflateRect(const CRect& m) { left += m.left; top += m.top; right -= m.right; bottom -= m.bottom; }
  CPoint TopLeft() const { return {left, top}; }
  CPoint BottomRight() const { return {right, bottom}; }
  // Compares edges, so two empty rectangles at different places are unequal.
  bool operator==(const CRect&) const = default;
};

}  // namespace SOUI
