// The toolkit's message box, and the hook that stands in for the system's in tests.
#include "toolkit/soui/SHostWnd.h"

#include <algorithm>
#include <vector>

#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SHostWidget.h"

namespace SOUI {
namespace {

// Being a function-local static, the hook is created on first use, so it can be set before other
// statics of the program are initialised. It starts empty.
std::function<void(const std::wstring&, const std::wstring&)>& TheSysBoxHook() {
  static std::function<void(const std::wstring&, const std::wstring&)> hook;
  return hook;
}

// Used when neither the program nor the system resources give a template.
const char kFallbackMsgBox[] = R"(<SOUI width="309" height="181" translucent="0">
  <root colorBkgnd="#ffffff">
    <window pos="0,20,-0,-80"><text name="msgtext" pos="20,0,-20,-0" multiLines="1"/></window>
    <caption pos="0,0,-0,30"><text name="msgtitle" pos="10,5"/></caption>
    <tabctrl name="btnSwitch" pos="0,-70,-0,-0" tabHeight="0">
      <page><imgbtn name="button1st" pos="120,0,@68,@28" colorBkgnd="#dddddd"/></page>
      <page><imgbtn name="button1st" pos="65,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button2nd" pos="180,0,@68,@28" colorBkgnd="#dddddd"/></page>
      <page><imgbtn name="button1st" pos="35,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button2nd" pos="120,0,@68,@28" colorBkgnd="#dddddd"/><imgbtn name="button3rd" pos="205,0,@68,@28" colorBkgnd="#dddddd"/></page>
    </tabctrl>
  </root>
</SOUI>)";

// Runs the modal box. WM_INITDIALOG fills the texts and ids_, then a button, Return, Escape or
// WM_CLOSE ends the dialog with one of those ids. ids_ runs parallel to the names button1st to
// button3rd, so index i always means the same button in Setup and _HandleEvent.
class SMessageBoxDlg : public SHostDialog {
 public:
  // The low four bits of the style choose the button set and the MB_DEFMASK bits the default
  // button: MB_DEFBUTTON2 is 0x100, which shifted by 8 gives index 1.
  SMessageBoxDlg(std::wstring text, std::wstring caption, UINT style)
      : text_(std::move(text)),
        caption_(std::move(caption)),
        style_(style & 0xF),
        defaultButton_(static_cast<size_t>((style & MB_DEFMASK) >> 8)) {}

  BOOL ProcessWindowMessage(HWND, UINT msg, WPARAM, LPARAM, LRESULT& result, DWORD) override {
    if (msg == WM_INITDIALOG) {
      Setup();
      result = TRUE;
      return TRUE;
    }
    // DismissId needs at least one id, so closing is answered here only once Setup has recorded
    // the buttons.
    if (msg == WM_CLOSE && !ids_.empty()) {
      EndDialog(DismissId());
      result = 0;
      return TRUE;
    }
    return FALSE;
  }

 protected:
  bool OnDialogKey(UINT vk) override {
    if (ids_.empty() || (vk != VK_RETURN && vk != VK_ESCAPE)) return false;
    // The default index is clamped to the buttons present: MB_DEFBUTTON3 gives 2, which in a
    // Yes/No box becomes 1, so Return answers No.
    EndDialog(vk == VK_RETURN ? ids_[std::min(defaultButton_, ids_.size() - 1)] : DismissId());
    return true;
  }

  bool _HandleEvent(EventArgs* e) override {
    if (e->GetID() != EVT_CMD) return false;
    static const wchar_t* const names[] = {L"button1st", L"button2nd", L"button3rd"};
    for (size_t i = 0; i < ids_.size(); ++i) {
      // Only the names that have an id are compared, so in a box with one button a click on
      // button2nd is left unhandled.
      if (e->nameFrom == names[i]) {
        EndDialog(ids_[i]);
        return true;
      }
    }
    return false;
  }

 private:
  void Setup() {
    struct Choice {
      int id;
      const char* key;
      const char* label;
    };
    static const Choice ok{IDOK, "ok", "确定"}, cancel{IDCANCEL, "cancel", "取消"}, yes{IDYES, "yes", "是"},
        no{IDNO, "no", "否"}, retry{IDRETRY, "retry", "重试"}, ignore{IDIGNORE, "ignore", "忽略"},
        abort{IDABORT, "abort", "中止"};
    std::vector<Choice> choices;
    switch (style_) {
      case MB_OKCANCEL: choices = {ok, cancel}; break;
      case MB_ABORTRETRYIGNORE: choices = {abort, retry, ignore}; break;
      case MB_YESNOCANCEL: choices = {yes, no, cancel}; break;
      case MB_YESNO: choices = {yes, no}; break;
      case MB_RETRYCANCEL: choices = {retry, cancel}; break;
      default: choices = {ok}; break;
    }
    // pugixml returns null nodes and attributes for what is absent, so a template without
    // buttonText needs no check here. Its lookups fail and the built-in labels are used.
    pugi::xml_node labels = nodeDoc_.first_child().child("buttonText");
    if (SWindow* t = FindChildByName(L"msgtext")) t->SetWindowText(text_.c_str());
    if (!caption_.empty()) {
      if (SWindow* t = FindChildByName(L"msgtitle")) t->SetWindowText(caption_.c_str());
      // The window list shows the caption rather than the template's name.
      if (widget_) widget_->setWindowTitle(QString::fromStdWString(caption_));
    }
    auto* tabs = FindChildByName2<STabCtrl>(L"btnSwitch");
    if (!tabs) return;
    // Page n of the tab control holds the layout for n + 1 buttons, so two choices select page 1.
    tabs->SetCurSel(static_cast<int>(choices.size()) - 1);
    STabPage* page = tabs->GetItem(static_cast<int>(choices.size()) - 1);
    static const wchar_t* const names[] = {L"button1st", L"button2nd", L"button3rd"};
    for (size_t i = 0; i < choices.size() && page; ++i) {
      ids_.push_back(choices[i].id);
      pugi::xml_attribute custom = labels.attribute(choices[i].key);
      const std::string label = custom ? custom.value() : choices[i].label;
      // The search starts at the page and not at the dialog, because every page of the fallback
      // template has its own button1st.
      if (SWindow* b = page->FindChildByName(names[i])) b->SetWindowText(LayoutText(label).c_str());
    }
  }

  // Closing the box, or Escape, answers what leaves things as they are: Cancel, else No,
  // else the only button (OK), else Abort.
  int DismissId() const {
    for (int id : {IDCANCEL, IDNO, IDOK, IDABORT})
      if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return id;
    // Each button set in Setup contains one of the four ids above, so this line matters only for a
    // set added later.
    return ids_.back();
  }

  std::wstring text_, caption_;
  UINT style_;
  size_t defaultButton_;  // MB_DEFBUTTONn: the button Return takes
  std::vector<int> ids_;
};

}  // namespace

// Returns the id of the chosen button, or 0 when there is no SApplication. Null text or caption
// counts as empty, and an empty caption leaves the template's title as it is.
int SMessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT style, int /*reserved*/) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app) return 0;
  SMessageBoxDlg dlg(text ? text : L"", caption ? caption : L"", style);
  pugi::xml_node tpl = app->GetMsgTemplate();
  // A pugixml node is only a handle into its document, so the fallback document is declared at
  // function scope to outlive the dialog's run.
  pugi::xml_document fallback;
  if (!tpl) {
    fallback.load_string(kFallbackMsgBox);
    tpl = fallback.first_child();
  }
  dlg.SetLayoutNode(tpl);
  return static_cast<int>(dlg.DoModal(owner));
}

// Passing an empty function removes the hook, after which SystemMessageBoxHooked returns false
// again.
void SetSystemMessageBoxHook(std::function<void(const std::wstring&, const std::wstring&)> hook) {
  TheSysBoxHook() = std::move(hook);
}

bool SystemMessageBoxHooked(const std::wstring& text, const std::wstring& caption) {
  if (!TheSysBoxHook()) return false;
  TheSysBoxHook()(text, caption);
  return true;
}
}  // namespace SOUI
