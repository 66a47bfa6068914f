// What the host window's files share: the live hosts, the posted messages' receiver and the
// walk up the tree. Private to the toolkit's host window.
#pragma once

#include <set>

#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"

class QObject;

namespace SOUI::hostwnd {

// A host's side in pixels; larger layouts are refused rather than allocated.
constexpr int kMaxHostSide = 8192;

std::set<const SHostWnd*>& LiveHosts();

// Receives posted messages on the UI thread; also the context of work finished later there.
QObject* Pump();

// `pt` (host coordinates) in `w`'s container.
inline CPoint Local(SWindow* w, CPoint pt) {
  ISwndContainer* c = w->GetContainer();
  const CPoint o = c ? c->GetContainerOrigin() : CPoint{};
  return {pt.x - o.x, pt.y - o.y};
}

// Up the tree; an item panel continues with its list view.
inline SWindow* NextUp(SWindow* w) {
  if (w->GetParent()) return w->GetParent();
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel->GetListView();
  return nullptr;
}

}  // namespace SOUI::hostwnd
