// The UI pump, which applies the engine's events within a budget per tick, and the housekeeping.
#include "shell/MainWnd.h"

#include <QTimer>

#include <chrono>
#include <utility>

namespace tessaly {
namespace {

using Clock = std::chrono::steady_clock;

// Slot of the list that shows store list `category`; -1 for none.
int SlotOfCategory(int category) {
  if (category >= 0 && category <= kSearchList) return category;
  if (category == kDetailList) return kDetailSlot;
  return -1;
}

// Refreshes still waiting when a tick's budget is spent wait for the next tick; this many at
// most are taken off the queue in one tick, so a flood cannot grow the backlog without bound.
constexpr size_t kMaxPending = 4096;

// Pump passes are at least this far apart, so a burst of posts is taken and coalesced in one.
constexpr auto kPumpTick = std::chrono::milliseconds(10);
constexpr UINT kHousekeepingPeriodMs = 1000;

}  // namespace

// ---------------------------------------------------------------- timers

void CMainWnd::ArmPump() {
  pumpWakePosted_->store(false);
  if (!IsWindow() || pumpTimer_->isActive()) return;
  const auto since = Clock::now() - lastPumpPass_;
  const auto wait = since >= kPumpTick ? Clock::duration::zero() : kPumpTick - since;
  pumpTimer_->start(std::chrono::ceil<std::chrono::milliseconds>(wait));
}

bool CMainWnd::PumpArmed() const { return pumpTimer_->isActive(); }

void CMainWnd::PumpUiEvents() {
  ++pumpPasses_;
  lastPumpPass_ = Clock::now();
  CEventQueue& queue = *services_.engine.uiQueue;
  // What this pass leaves is taken a tick later; a post to the emptied queue arms it anyway.
  struct Rearm {
    CMainWnd& window;
    CEventQueue& queue;
    ~Rearm() {
      if (!window.pending_.empty() || queue.Size() > 0) window.ArmPump();
    }
  } rearm{*this, queue};
  // Take what is queued; a row refresh that already waits reads the newest record anyway.
  EngineEvent event;
  while (pending_.size() < kMaxPending && queue.Pop(event)) {
    if (event.code == static_cast<int>(EngineEventCode::RefreshRow)) {
      if (!pendingRows_.emplace(event.category, event.id).second) continue;
    } else if (event.code != static_cast<int>(EngineEventCode::SwitchPage)) {
      continue;
    }
    pending_.push_back(std::move(event));
  }
  // Apply in order within the budget; at least one per tick.
  const auto deadline = Clock::now() + services_.pumpBudget;
  do {
    if (pending_.empty()) return;
    EngineEvent next = std::move(pending_.front());
    pending_.pop_front();
    if (next.code == static_cast<int>(EngineEventCode::SwitchPage)) {
      SwitchPage(next.category);
    } else {
      pendingRows_.erase({next.category, next.id});
      RefreshRow(next.category, next.id);
    }
  } while (Clock::now() < deadline);
}

void CMainWnd::RefreshRow(int category, const std::string& id) {
  const int slot = SlotOfCategory(category);
  if (slot < 0) return;
  std::int32_t position = 0;
  AppInstallItem item;
  if (!catalog_.FindApp(category, id, position, item)) return;
  // Update row fills the changed row again when it is shown.
  if (slot == kDetailSlot) {
    if (AppInstallDesTableAdapter* adapter = DetailAdapter()) adapter->UpdateRow(position, item);
  } else if (AppInstallTableInfoAdapter* adapter = RowAdapter(slot)) {
    adapter->UpdateRow(position, item);
  }
  mySoftware_.RefreshRow(item);
}

// Its two duties act on the current page only: its one-click button while a batch there is not
// judged over, and the detail page's carousel.
bool CMainWnd::HousekeepingWanted() const {
  const int page = settings_.CurrentPage();
  if (page == kDetailPage) return true;
  return page >= 0 && page < kPageCount && !oneClickEnabled_[static_cast<size_t>(page)];
}

void CMainWnd::ArmHousekeeping() {
  if (HousekeepingWanted() && !HasTimer(kHousekeepingTimer) && IsWindow())
    SetTimer(kHousekeepingTimer, kHousekeepingPeriodMs);
}

void CMainWnd::Housekeeping() {
  struct Disarm {
    CMainWnd& window;
    ~Disarm() {
      // Outside the timer's own handling, which must not delete it.
      if (!window.HousekeepingWanted()) window.inbox_.GetDoor()->Post([w = &window] {
        if (!w->HousekeepingWanted()) w->KillTimer(kHousekeepingTimer);
      });
    }
  } disarm{*this};
  const int page = settings_.CurrentPage();
  if (page >= 0 && page < kPageCount) {
    const auto p = static_cast<size_t>(page);
    // The engine's thread marks started records busy a moment after the click: a batch is
    // judged from the tick after the one it started in.
    const bool judged = !std::exchange(oneClickJustStarted_[p], false);
    if (judged && !oneClickEnabled_[p] && !catalog_.AnyBusy(page)) {
      oneClickEnabled_[p] = true;
      const std::wstring name = OneClickButtonName(page);
      if (SOUI::SWindow* button = name.empty() ? nullptr : FindChildByName(name.c_str())) {
        button->EnableWindow(TRUE, TRUE);
      }
    }
  }
  if (page == kDetailPage && ++carouselTicks_ > 5) {
    carouselTicks_ = 0;
    if (AppInstallDesTableAdapter* adapter = DetailAdapter()) {
      adapter->Next();
      adapter->notifyDataSetChanged();
    }
  }
}

}  // namespace tessaly
