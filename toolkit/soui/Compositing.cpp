/*
 * Decides whether the desktop blends translucent windows: a probe, if set, answers first, then the
 * X server when Qt runs on xcb, and otherwise the answer is yes. On the X11 path, a missing
 * connection or reply also counts as yes, so only a selection known to have no owner gives false.
 */
#include "toolkit/soui/Compositing.h"

#include <QGuiApplication>

#include <cstdlib>
#include <string>

#if TESSALY_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace SOUI {
namespace {

std::function<bool()>& TheProbe() {
  static std::function<bool()> probe;
  return probe;
}

#if TESSALY_HAVE_XCB
// The screen number of DISPLAY (":0.1" is screen 1), as the connection took it.
int DisplayScreen() {
  const char* display = std::getenv("DISPLAY");
  if (!display) return 0;
  const std::string d = display;
  const size_t colon = d.rfind(':');
  const size_t dot = d.find('.', colon == std::string::npos ? 0 : colon);
  if (dot == std::string::npos) return 0;
  return std::atoi(d.c_str() + dot + 1);
}

// A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
bool X11CompositorRuns() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return true;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DisplayScreen());
  // The 0 lets the server create the atom, so there is a reply even if no manager ever used the
  // name.
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atom) return true;
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr);
  const bool runs = !owner || owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  return runs;
}
#endif

}  // namespace

bool DesktopComposites() {
  if (TheProbe()) return TheProbe()();
#if TESSALY_HAVE_XCB
  if (QGuiApplication::platformName() == QLatin1String("xcb")) return X11CompositorRuns();
#endif
  return true;
}

void SetCompositingProbe(std::function<bool()> probe) { TheProbe() = std::move(probe); }

}  // namespace SOUI
