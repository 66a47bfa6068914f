// The search box with its suggestion drop-down: waits until typing pauses, asks its owner for
// suggestions at most about once a second, and shows them below or above the box.
#pragma once

#include <pugixml.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {

class SDropdownList_1;

constexpr int EVT_FILL_SEARCH_DROPDOWN = 10030000;
constexpr int EVT_DROPDOWN_SELECTED = 10030001;

// Asks the handler to fill the drop-down's "lv_dropdown_1" for `keyText`.
class EventFillSearchDropdownList_1 : public TplEventArgs<EventFillSearchDropdownList_1> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_FILL_SEARCH_DROPDOWN };
  static LPCWSTR GetEventName() { return L"on_fill_search_dropdown_list"; }
  SStringW keyText;
  SDropdownList_1* dropDown = nullptr;
  bool showPopup = false;  // set by the handler when there is something to show
};

// A suggestion was chosen.
class EventDropdownListSelected_1 : public TplEventArgs<EventDropdownListSelected_1> {
 public:
  using TplEventArgs::TplEventArgs;
  enum { EventID = EVT_DROPDOWN_SELECTED };
  static LPCWSTR GetEventName() { return L"on_dropdown_list_selected"; }
  SDropdownList_1* dropDown = nullptr;
  int selection = -1;
};

class IDropdownList_1 {
 public:
  virtual ~IDropdownList_1() = default;
  virtual BOOL Create(pugi::xml_node node) = 0;
  virtual CSize GetDesiredSize() = 0;
};

class SSearchDropdownList_1;

class SDropdownList_1 : public SDropDownWnd, public IDropdownList_1 {
 public:
  explicit SDropdownList_1(SSearchDropdownList_1* owner);
  ~SDropdownList_1() override;
  BOOL Create(pugi::xml_node node) override;
  CSize GetDesiredSize() override;
  BOOL PreTranslateMessage(MSG* pMsg) override;
  SListView* GetListView() const { return list_; }

 private:
  SSearchDropdownList_1* box_;
  SListView* list_ = nullptr;
};

class SSearchDropdownList_1 : public SWindow, public ISDropDownOwner {
 public:
  SSearchDropdownList_1();
  ~SSearchDropdownList_1() override;
  static LPCWSTR GetClassName() { return L"searchDropdownList_1"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }

  BOOL CreateChildren(pugi::xml_node node) override;
  bool IsOwnChildElement(const char* tag) const override;
  bool SetAttribute(const std::string& name, const std::string& value, bool loading = false) override;
  using SWindow::SetAttribute;
  bool OnRelayEvent(EventArgs& e) override;
  void OnTimer(char id) override;

  // ISDropDownOwner
  SWindow* GetDropDownOwner() override { return this; }
  void OnCreateDropDown(SDropDownWnd* dropDown) override;
  void OnDestroyDropDown(SDropDownWnd* dropDown) override;

  SDropdownList_1* GetDropDown() const { return dropDown_; }
  int DropAlign() const { return dropAlign_; }
  int MaxDropHeight() const { return maxDropHeight_; }
  // The period of the tick timer while it runs, else 0 (tests tick it by calling OnTimer).
  int TickTimerPeriod() const;

  // The owner ran its search: the page it shows is the answer, so a fill still waiting is
  // dropped and the drop-down goes; the next change of the text asks again.
  void SearchRan();

  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // What the cool-down is measured against while the timer rests; tests give one that moves
  // with their ticks.
  void SetClock(Clock clock) { clock_ = std::move(clock); }

 private:
  bool OnEditNotify(EventArgs* e);
  // The tick timer runs only while a change waits for its fill, so an idle box costs nothing;
  // a cool-down that went on meanwhile is counted from the clock when it starts again.
  void StartTicking();
  void StopTicking();
  void RequestFill();
  void PlaceDropDown();
  // The box's rectangle on the screen.
  CRect ScreenRect();

  SWindow* edit_ = nullptr;
  bool destroying_ = false;

  SDropdownList_1* dropDown_ = nullptr;
  int dropAlign_ = 1;
  int maxDropHeight_ = 120;
  bool coolDown_ = false;
  bool changePending_ = false;
  int ticksSinceChange_ = 0;
  int ticksSinceFill_ = 0;
  Clock clock_ = [] { return std::chrono::steady_clock::now(); };
  std::chrono::steady_clock::time_point lastFill_;
  SStringW lastText_;
  pugi::xml_document template_;
};

// The suggestion rows: one name each.
class SDriverSearchAdapter : public SMcAdapterBase {
 public:
  explicit SDriverSearchAdapter(void* owner);
  void AddSuggestion(const SStringW& text);
  // False for every index outside the suggestions.
  bool SuggestionAt(int index, SStringW* text) const;
  int getCount() override;
  void getView(int position, SWindow* pItem, pugi::xml_node xmlTemplate) override;

 private:
  std::vector<SStringW> suggestions_;
  void* owner_;
};

}  // namespace SOUI
