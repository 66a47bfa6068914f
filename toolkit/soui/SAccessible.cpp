/*
 * Presents the toolkit's windows, which are not Qt widgets, to screen readers as a tree of Qt
 * accessibility objects. A Qt factory answers for host widgets with a HostAccessible; from there
 * children are found by walking the window tree and wrapped in a WindowAccessible on first
 * request, while an edit is represented by its native line edit. Names, roles and the ids of made
 * objects sit in one registry keyed by window address, so AccessibleWindowGone has to run before a
 * window's address can be used again. Changes travel the other way: the Accessible...Changed
 * functions turn them into events for the observer or, without one, for Qt.
 */
#include "toolkit/soui/SAccessible.h"

#include <QAccessibleWidget>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unordered_map>
#include <vector>

#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SFocus.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {
namespace {

// What the program said, and the objects made so far. UI thread only, like the rest.
struct Registry {
  // Keyed by what a window's GetName gives, so one entry serves all windows that share the name.
  std::map<std::wstring, std::wstring> namesByControl;
  // Names set for one window; they win over namesByControl. Empty names are not stored.
  std::unordered_map<const SWindow*, std::wstring> names;
  // An entry does two things: it fixes the role, and it makes the window an object whatever its
  // kind.
  std::unordered_map<const SWindow*, QAccessible::Role> roles;
  // Ids rather than pointers, since Qt owns the registered interfaces and answers null for an id
  // it has deleted.
  std::unordered_map<const SWindow*, QAccessible::Id> made;
  // While set, it receives the events instead of Qt, not in addition to it.
  std::function<void(QAccessibleEvent*)> observer;
};

// Built on first use, so it does not depend on the order in which static objects of other files
// are constructed.
Registry& Reg() {
  static Registry r;
  return r;
}

// Up the tree; an item panel continues with its list view.
SWindow* Up(SWindow* w) {
  // A panel has no parent window to continue with, so without the step to its list view a row's
  // contents would seem to belong to no list and focus inside a row would not be found from above.
  if (SWindow* p = w->GetParent()) return p;
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) return panel->GetListView();
  return nullptr;
}

// Kinds that are one object with nothing of their own inside (a button's caption text is its name).
bool IsLeafKind(SWindow* w) {
  // ObjectChildren stops at these, which keeps a button's caption from showing up a second time as
  // a text object below the button.
  return dynamic_cast<SImageButton*>(w) || dynamic_cast<SCheckBox*>(w) || dynamic_cast<SEdit*>(w) ||
         dynamic_cast<SStatic*>(w) || dynamic_cast<SProgress*>(w) || dynamic_cast<SImageWnd*>(w) ||
         dynamic_cast<SAnimateImgWnd*>(w);
}

// Text of blanks alone gives an empty string. For "  OK\n" b is 2 and the last other character is
// at 3, so two characters are taken: "OK".
std::wstring Trimmed(const std::wstring& s) {
  const size_t b = s.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos) return {};
  return s.substr(b, s.find_last_not_of(L" \t\r\n") - b + 1);
}

// An empty table entry counts as none, so the name falls through to the next source. The pointer
// leads into the table and is good only until SetAccessibleNames replaces it.
const std::wstring* TableName(SWindow* w) {
  const auto& t = Reg().namesByControl;
  auto it = t.find(w->GetName());
  return it == t.end() || it->second.empty() ? nullptr : &it->second;
}

// A pointer into the registry, to be used before the entry is changed or erased.
const std::wstring* ExplicitName(const SWindow* w) {
  auto it = Reg().names.find(w);
  return it == Reg().names.end() ? nullptr : &it->second;
}

// The first text shown inside `w` (a button's caption).
std::wstring InnerText(SWindow* w) {
  // Depth first, in child order. A hidden child is skipped with all that is below it, so of two
  // captions shown in turn the visible one gives the name.
  for (SWindow* c : w->Children()) {
    if (!c->IsVisible()) continue;
    if (dynamic_cast<SStatic*>(c)) {
      std::wstring t = Trimmed(c->GetWindowText());
      if (!t.empty()) return t;
    }
    std::wstring t = InnerText(c);
    if (!t.empty()) return t;
  }
  return {};
}

// A box or radio without a caption of its own is named by the text that follows it.
std::wstring LabelAfter(SWindow* w) {
  SWindow* p = w->GetParent();
  if (!p) return {};
  const auto& kids = p->Children();
  // Stops one short of the end because the last child has nothing after it; written as i + 1 <
  // size so that an empty list does not wrap the unsigned count.
  for (size_t i = 0; i + 1 < kids.size(); ++i) {
    if (kids[i] != w) continue;
    // Only the immediate next sibling counts, and a link there is an object in its own right, not
    // a label.
    if (dynamic_cast<SStatic*>(kids[i + 1]) && !dynamic_cast<SLink*>(kids[i + 1]))
      return Trimmed(kids[i + 1]->GetWindowText());
    return {};
  }
  return {};
}

void CollectObjects(SWindow* w, std::vector<SWindow*>* out);

// The objects directly below `w` in the tree a reader sees.
std::vector<SWindow*> ObjectChildren(SWindow* w) {
  std::vector<SWindow*> out;
  if (!w || IsLeafKind(w)) return out;
  // A list view answers with its rows on show and not with its child windows; rows that have no
  // panel at the moment are absent from the tree and from the child count.
  if (auto* list = dynamic_cast<SListView*>(w)) {
    for (SItemPanel* p : list->ShownPanels()) out.push_back(p);
    return out;
  }
  for (SWindow* c : w->Children()) CollectObjects(c, &out);
  return out;
}

void CollectObjects(SWindow* w, std::vector<SWindow*>* out) {
  if (!w->IsVisible()) return;
  // Descent ends at the first object on each branch, because what lies below it is that object's
  // own children. A window that is no object, such as a plain layout container, is passed through
  // and its contents move up a level.
  if (IsAccessibleObject(w)) {
    out->push_back(w);
    return;
  }
  for (SWindow* c : w->Children()) CollectObjects(c, out);
}

// The nearest object above `w`; null when that is the host itself.
SWindow* ObjectParent(SWindow* w) {
  // Starts above `w`, so a window is never its own parent. It skips the same non-objects that
  // CollectObjects passes through, which keeps parent and child answers in agreement.
  for (SWindow* p = Up(w); p; p = Up(p))
    if (IsAccessibleObject(p)) return p;
  return nullptr;
}

// Empty while the window has no host or container. Otherwise the rectangle is shifted by the
// container's origin into host coordinates and then to the screen: origin (10, 20) with a
// rectangle at (5, 40) asks the host for client point (15, 60).
QRect ScreenRect(SWindow* w) {
  SHostWnd* host = w->GetHostWnd();
  ISwndContainer* c = w->GetContainer();
  if (!host || !c) return {};
  // A row is placed by its list, so its rectangle comes from the list by item index and is shifted
  // by the origin of the list's container, not of the panel's own.
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) {
    SListView* list = panel->GetListView();
    if (!list->GetContainer()) return {};
    const CRect r = list->PanelRect(panel->GetItemIndex());
    const CPoint o = list->GetContainer()->GetContainerOrigin();
    const CPoint s = host->ClientToScreen({o.x + r.left, o.y + r.top});
    return QRect(s.x, s.y, r.Width(), r.Height());
  }
  // Contents of a row may still await layout when a reader asks; they are placed here first, and
  // the flag is cleared so that the work is not repeated.
  if (auto* panel = SItemPanel::FromChild(w); panel && panel->layoutDirty) {
    panel->UpdateChildrenPosition();
    panel->layoutDirty = false;
  }
  // Must come before LaidOutRect is read, or a reader asking between a change and the next layout
  // would get the old place.
  host->EnsureLayout();
  const CRect r = w->LaidOutRect();
  const CPoint o = c->GetContainerOrigin();
  const CPoint s = host->ClientToScreen({o.x + r.left, o.y + r.top});
  return QRect(s.x, s.y, r.Width(), r.Height());
}

// Qt makes the host's object through Factory on the first query and keeps it for later ones.
QAccessibleInterface* HostInterface(SHostWnd* host) {
  return host && host->Widget() ? QAccessible::queryAccessibleInterface(host->Widget()) : nullptr;
}

// The object a reader gets for `w`: the native edit's own for an edit.
QAccessibleInterface* ChildInterface(SWindow* w) {
  if (auto* edit = dynamic_cast<SEdit*>(w)) {
    QLineEdit* native = edit->NativeEdit();
    // Null until the native widget exists, so child() can give null for an index that childCount()
    // includes.
    if (!native) return nullptr;
    const QString name = QString::fromStdWString(AccessibleName(w));
    // The name is brought up to date whenever the edit is looked up, and written only when it
    // differs, so that walking the tree does not set the same name over and over.
    if (native->accessibleName() != name) native->setAccessibleName(name);
    return QAccessible::queryAccessibleInterface(native);
  }
  return AccessibleInterfaceOf(w);
}

// Compares interface pointers, which works because a window keeps the one object it was given. The
// search makes objects for the windows it passes; -1 means not a child.
int IndexIn(const std::vector<SWindow*>& kids, const QAccessibleInterface* child) {
  for (size_t i = 0; i < kids.size(); ++i)
    if (ChildInterface(kids[i]) == child) return static_cast<int>(i);
  return -1;
}

class WindowAccessible final : public QAccessibleInterface,
                               public QAccessibleActionInterface,
                               public QAccessibleValueInterface {
 public:
  explicit WindowAccessible(SWindow* w) : w_(w) {}
  // Cuts the tie to a window that is going away. The methods test w_ and from then on answer as an
  // invalid, empty object.
  void Forget() { w_ = nullptr; }

  bool isValid() const override { return w_ != nullptr; }
  // There is no QObject behind a toolkit window, which is why the interface is registered by hand
  // in AccessibleInterfaceOf.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    SHostWnd* host = w_ ? w_->GetHostWnd() : nullptr;
    return host && host->Widget() ? host->Widget()->windowHandle() : nullptr;
  }
  QAccessibleInterface* parent() const override {
    if (!w_) return nullptr;
    if (SWindow* p = ObjectParent(w_)) return AccessibleInterfaceOf(p);
    return HostInterface(w_->GetHostWnd());
  }
  // The list is rebuilt on each call, so an index holds only as long as the visible windows stay
  // the same.
  QAccessibleInterface* child(int index) const override {
    const auto kids = ObjectChildren(w_);
    return index >= 0 && index < static_cast<int>(kids.size()) ? ChildInterface(kids[static_cast<size_t>(index)]) : nullptr;
  }
  int childCount() const override { return static_cast<int>(ObjectChildren(w_).size()); }
  int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(ObjectChildren(w_), child); }
  QAccessibleInterface* childAt(int x, int y) const override {
    // The first match in tree order wins where rectangles overlap.
    for (SWindow* c : ObjectChildren(w_))
      if (ScreenRect(c).contains(x, y)) return ChildInterface(c);
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    ISwndContainer* c = w_ ? w_->GetContainer() : nullptr;
    SWindow* f = c ? c->GetFocus() : nullptr;
    // Climbs from the focused window; focus lies inside this object only if the climb meets w_.
    // When w_ itself has the focus the answer is null, since no child has it.
    for (SWindow* p = f; p; p = Up(p))
      if (p == w_) return f == w_ ? nullptr : AccessibleInterfaceOf(f);
    return nullptr;
  }
  QString text(QAccessible::Text t) const override {
    if (!w_) return {};
    switch (t) {
      case QAccessible::Name:
        return QString::fromStdWString(AccessibleName(w_));
      case QAccessible::Description: {
        const std::wstring tip = w_->GetToolTipText();
        // AccessibleName can fall back to the tip, as for a picture with only a tip; the
        // description is then left empty so that it is not read twice.
        return tip == AccessibleName(w_) ? QString() : QString::fromStdWString(tip);
      }
      case QAccessible::Value:
        if (auto* bar = dynamic_cast<SProgress*>(w_)) return QString::number(bar->GetValue()) + QLatin1Char('%');
        return {};
      default:
        return {};
    }
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return w_ ? ScreenRect(w_) : QRect(); }
  QAccessible::Role role() const override { return w_ ? AccessibleRole(w_) : QAccessible::NoRole; }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!w_) {
      s.invalid = true;
      return s;
    }
    s.invisible = !w_->IsReallyVisible();
    s.disabled = w_->IsDisabled(true);
    s.focusable = IsTabStop(w_);
    s.focused = w_->IsFocused();
    if (dynamic_cast<SCheckBox*>(w_)) {
      s.checkable = true;
      s.checked = w_->IsChecked();
    }
    if (auto* panel = dynamic_cast<SItemPanel*>(w_)) {
      s.selectable = true;
      // Selection is the list's, held as an index, so the row compares its own index with it.
      s.selected = panel->GetListView()->GetSel() == panel->GetItemIndex();
    }
    if (dynamic_cast<SProgress*>(w_)) s.readOnly = true;
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType t) override {
    // The cast to the exact base matters: the result travels as void*, and with several bases each
    // one has its own address inside the object.
    if (t == QAccessible::ActionInterface) return static_cast<QAccessibleActionInterface*>(this);
    if (t == QAccessible::ValueInterface && dynamic_cast<SProgress*>(w_)) return static_cast<QAccessibleValueInterface*>(this);
    return nullptr;
  }

  // QAccessibleActionInterface
  QStringList actionNames() const override {
    QStringList names;
    // A disabled window, or one below a disabled parent, offers no actions. doAction tests the
    // same again, since a reader may act on an older answer.
    if (!w_ || w_->IsDisabled(true)) return names;
    if (dynamic_cast<SCheckBox*>(w_)) names << toggleAction();
    else if (dynamic_cast<SImageButton*>(w_) || dynamic_cast<SLink*>(w_) || dynamic_cast<SItemPanel*>(w_))
      names << pressAction();
    if (IsTabStop(w_)) names << setFocusAction();
    return names;
  }
  // The press runs from the event loop, as a native button's does: a reader's call gets its
  // answer first, also when the press opens a modal dialog.
  void doAction(const QString& name) override {
    if (!w_ || w_->IsDisabled(true)) return;
    SHostWnd* host = w_->GetHostWnd();
    if (!host || !host->Widget()) return;
    // The timer carries the id and not `this`, because the window may be destroyed before the
    // event loop gets to it; the lookup then gives null and nothing happens. With the host widget
    // as context, the call is also dropped when that widget goes.
    const QAccessible::Id id = QAccessible::uniqueId(this);
    QTimer::singleShot(0, host->Widget(), [id, name] {
      auto* self = static_cast<WindowAccessible*>(QAccessible::accessibleInterface(id));
      SWindow* w = self ? self->w_ : nullptr;
      // Tested a second time because the window may have been disabled since the request.
      if (!w || w->IsDisabled(true)) return;
      if (name == setFocusAction()) {
        if (SHostWnd* h = w->GetHostWnd()) h->SetFocusFromKeyboard(w);
      } else if (name == pressAction() || name == toggleAction()) {
        // Press and toggle both go through the click, so the program's usual handling runs and a
        // box changes state by its own rules.
        w->OnClick();
      }
    });
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

  // QAccessibleValueInterface
  QVariant currentValue() const override {
    auto* bar = dynamic_cast<SProgress*>(w_);
    return bar ? QVariant(bar->GetValue()) : QVariant();
  }
  void setCurrentValue(const QVariant&) override {}
  QVariant maximumValue() const override { return Range().second; }
  QVariant minimumValue() const override { return Range().first; }
  QVariant minimumStepSize() const override { return 1; }

 private:
  std::pair<int, int> Range() const {
    // 0 to 100 stands when the window is no progress bar or is already gone.
    int lo = 0, hi = 100;
    if (auto* bar = dynamic_cast<SProgress*>(w_)) bar->GetRange(&lo, &hi);
    return {lo, hi};
  }

  // Not owned; null after Forget.
  SWindow* w_;
};

// The host window: a frame, or a dialog, named by its title; its children are the tree's.
class HostAccessible final : public QAccessibleWidget {
 public:
  explicit HostAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Window) {}

  // Looked up afresh on each call and may be null, so callers test it.
  SHostWnd* Host() const { return SHostWnd::FromWidget(widget()); }
  QAccessible::Role role() const override {
    SHostWnd* h = Host();
    // Comes before the dialog test, so a window that passes both is reported as a plain window.
    if (dynamic_cast<SDropDownWnd*>(h)) return QAccessible::Window;
    if (dynamic_cast<SHostDialog*>(h)) return QAccessible::Dialog;
    return QAccessible::Window;  // a frame on AT-SPI
  }
  // The title, unless the program named the window for readers (on its root).
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    SHostWnd* h = Host();
    if (const std::wstring* n = h && h->GetRoot() ? ExplicitName(h->GetRoot()) : nullptr) return QString::fromStdWString(*n);
    return widget()->windowTitle();
  }
  int childCount() const override { return static_cast<int>(Kids().size()); }
  QAccessibleInterface* child(int index) const override {
    const auto kids = Kids();
    return index >= 0 && index < static_cast<int>(kids.size()) ? ChildInterface(kids[static_cast<size_t>(index)]) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override { return IndexIn(Kids(), child); }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (SWindow* c : Kids())
      if (ScreenRect(c).contains(x, y)) return ChildInterface(c);
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    SHostWnd* h = Host();
    SWindow* f = h ? h->GetFocus() : nullptr;
    // Gives the focused object itself, however deep it lies, rather than the direct child that
    // contains it. Without one, Qt's search among real widgets decides.
    if (f && IsAccessibleObject(f)) return ChildInterface(f);
    return QAccessibleWidget::focusChild();
  }

 private:
  // The root is not shown as an object; its objects hang directly below the host.
  std::vector<SWindow*> Kids() const {
    SHostWnd* h = Host();
    return h && h->GetRoot() ? ObjectChildren(h->GetRoot()) : std::vector<SWindow*>{};
  }
};

// Null for other widgets and objects leaves them to Qt's remaining factories.
QAccessibleInterface* Factory(const QString&, QObject* object) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget && SHostWnd::FromWidget(widget)) return new HostAccessible(widget);
  return nullptr;
}

// Looks up without making. Most announcements go through here, so changes to windows no reader has
// asked about cost no new objects.
QAccessibleInterface* Existing(const SWindow* w) {
  auto it = Reg().made.find(w);
  return it == Reg().made.end() ? nullptr : QAccessible::accessibleInterface(it->second);
}

// Whether anyone hears the announcements: a reader through Qt's bridge, or a test.
bool Listening() { return Reg().observer || QAccessible::isActive(); }

void Tell(QAccessibleEvent* e) {
  if (Reg().observer) Reg().observer(e);
  else QAccessible::updateAccessibility(e);
}

void Send(QAccessibleInterface* iface, QAccessible::Event type) {
  if (!iface) return;
  // The event lives on the stack for this one call; an observer must copy what it wants to keep.
  QAccessibleEvent e(iface, type);
  Tell(&e);
}

// The object that holds `w` in the tree, made or not: the host when none.
QAccessibleInterface* ExistingHolder(SWindow* w) {
  // If the nearest object above was never made the result is null, and the search does not go on
  // to one further up.
  if (SWindow* p = ObjectParent(w)) return Existing(p);
  SHostWnd* host = w->GetHostWnd();
  return host && host->Widget() ? HostInterface(host) : nullptr;
}

}  // namespace

// Replaces the whole table and sends no event, so names already read stay with the reader until it
// asks again.
void SetAccessibleNames(std::map<std::wstring, std::wstring> byControlName) {
  Reg().namesByControl = std::move(byControlName);
}

void SetAccessibleName(SWindow* w, const std::wstring& name) {
  if (!w) return;
  auto& names = Reg().names;
  auto it = names.find(w);
  // An empty name removes the window's own and lets the other sources speak again. Setting or
  // removing what is already so returns early and announces nothing.
  if (name.empty()) {
    if (it == names.end()) return;
    names.erase(it);
  } else {
    if (it != names.end() && it->second == name) return;
    names[w] = name;
  }
  // Sent after the registry has changed, so a listener that reads the name at once gets the new
  // one.
  if (Listening()) Send(Existing(w), QAccessible::NameChanged);
}

void SetAccessibleRole(SWindow* w, QAccessible::Role role) {
  if (w) Reg().roles[w] = role;
}

bool IsAccessibleObject(SWindow* w) {
  if (!w) return false;
  // A role from the program comes first, so even a container or an empty text can be made an
  // object.
  if (Reg().roles.count(w)) return true;
  if (dynamic_cast<SItemPanel*>(w) || dynamic_cast<SListView*>(w) || dynamic_cast<SImageButton*>(w) ||
      dynamic_cast<SCheckBox*>(w) || dynamic_cast<SEdit*>(w) || dynamic_cast<SProgress*>(w))
    return true;
  // Being an object depends on the present text, so a text window can join or leave the tree
  // without being shown or hidden; AccessibleTextChanged deals with the joining.
  if (dynamic_cast<SStatic*>(w)) return !Trimmed(w->GetWindowText()).empty();
  // Pictures are decoration unless the program or a tip says what they show.
  if (dynamic_cast<SImageWnd*>(w) || dynamic_cast<SAnimateImgWnd*>(w))
    return ExplicitName(w) || TableName(w) || !w->GetToolTipText().empty();
  return false;
}

// The order carries meaning: a window that passes several tests takes the first role. SRadioBox
// has to precede SCheckBox, and SLink has to precede SStatic.
QAccessible::Role AccessibleRole(SWindow* w) {
  auto it = Reg().roles.find(w);
  if (it != Reg().roles.end()) return it->second;
  if (dynamic_cast<SItemPanel*>(w)) return QAccessible::ListItem;
  if (dynamic_cast<SListView*>(w)) return QAccessible::List;
  if (dynamic_cast<SEdit*>(w)) return QAccessible::EditableText;
  if (dynamic_cast<SRadioBox*>(w)) return QAccessible::RadioButton;
  if (dynamic_cast<SCheckBox*>(w)) return QAccessible::CheckBox;
  if (dynamic_cast<SImageButton*>(w)) return QAccessible::Button;
  if (dynamic_cast<SProgress*>(w)) return QAccessible::ProgressBar;
  if (dynamic_cast<SLink*>(w)) return QAccessible::Link;
  if (dynamic_cast<SStatic*>(w)) return QAccessible::StaticText;
  if (dynamic_cast<SAnimateImgWnd*>(w)) return QAccessible::Animation;
  if (dynamic_cast<SImageWnd*>(w)) return QAccessible::Graphic;
  return QAccessible::Pane;
}

std::wstring AccessibleName(SWindow* w) {
  if (!w) return {};
  if (const std::wstring* n = ExplicitName(w)) return *n;
  if (const std::wstring* n = TableName(w)) return *n;
  // An edit's window text is not used as its name; its name comes from the program, the tip or,
  // last, the placeholder.
  if (!dynamic_cast<SEdit*>(w)) {
    std::wstring own = Trimmed(w->GetWindowText());
    if (!own.empty()) return own;
  }
  if (auto* panel = dynamic_cast<SItemPanel*>(w)) {
    // A row without a name of its own reads as the texts it shows.
    std::wstring joined;
    // Only texts and buttons count, in tree order, and empty ones leave no stray comma: "Ann", ""
    // and "Online" give "Ann, Online". The row returns here even when nothing was found, so its
    // tip is not tried.
    for (SWindow* c : ObjectChildren(panel)) {
      if (!dynamic_cast<SStatic*>(c) && !dynamic_cast<SImageButton*>(c)) continue;
      std::wstring n = AccessibleName(c);
      if (n.empty()) continue;
      if (!joined.empty()) joined += L", ";
      joined += n;
    }
    return joined;
  }
  std::wstring inner = InnerText(w);
  if (!inner.empty()) return inner;
  if (!w->GetToolTipText().empty()) return w->GetToolTipText();
  // The neighbouring text is the last resort for a box, after its own text, inner text and tip.
  if (dynamic_cast<SCheckBox*>(w)) return LabelAfter(w);
  if (auto* edit = dynamic_cast<SEdit*>(w); edit && edit->NativeEdit())
    return edit->NativeEdit()->placeholderText().toStdWString();
  return {};
}

QAccessibleInterface* AccessibleInterfaceOf(SWindow* w) {
  if (!IsAccessibleObject(w)) return nullptr;
  // At most one object per window: a second would give a reader two identities for the same thing
  // and break the comparison in IndexIn.
  if (QAccessibleInterface* made = Existing(w)) return made;
  auto* iface = new WindowAccessible(w);
  // Registration hands the interface to Qt, so it must be removed through
  // deleteAccessibleInterface and not with delete.
  Reg().made[w] = QAccessible::registerAccessibleInterface(iface);
  return iface;
}

void SetAccessibleObserver(std::function<void(QAccessibleEvent*)> observer) { Reg().observer = std::move(observer); }

size_t AccessibleObjectsMade() { return Reg().made.size(); }

void InstallAccessibleFactory() {
  // The static's initializer runs once, so repeated calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&Factory);
    return true;
  }();
  (void)installed;
}

void AccessibleStateChanged(SWindow* w, DWORD oldState, DWORD newState) {
  if (!Listening()) return;
  // The bits that differ: going from checked to checked and disabled leaves just WndState_Disable.
  const DWORD changed = oldState ^ newState;
  if (changed & WndState_Invisible) {
    // What the holder contains changed.
    if (QAccessibleInterface* holder = ExistingHolder(w)) Send(holder, QAccessible::ObjectReorder);
  }
  QAccessibleInterface* iface = Existing(w);
  if (!iface) return;
  QAccessible::State s;
  // The flags in this event say which states changed, not their new values; a listener reads those
  // from state().
  s.checked = (changed & WndState_Check) != 0;
  s.disabled = (changed & WndState_Disable) != 0;
  s.invisible = (changed & WndState_Invisible) != 0;
  // Changes in other bits, such as hover or press states, are not announced.
  if (!s.checked && !s.disabled && !s.invisible) return;
  QAccessibleStateChangeEvent e(iface, s);
  Tell(&e);
}

void AccessibleTextChanged(SWindow* w) {
  if (!Listening() || !w) return;
  // A window with an object reports a new name; one without may have just become an object, which
  // only its holder can report.
  if (QAccessibleInterface* iface = Existing(w)) Send(iface, QAccessible::NameChanged);
  else if (dynamic_cast<SStatic*>(w) && IsAccessibleObject(w)) {
    // A text that was empty is an object now.
    if (QAccessibleInterface* holder = ExistingHolder(w)) Send(holder, QAccessible::ObjectReorder);
  }
  // A button or row named by the texts inside it.
  if (SWindow* p = ObjectParent(w); p && !ExplicitName(p) && !TableName(p))
    if (QAccessibleInterface* holder = Existing(p)) Send(holder, QAccessible::NameChanged);
}

void AccessibleValueChanged(SWindow* w, int value) {
  if (!Listening()) return;
  QAccessibleInterface* iface = Existing(w);
  if (!iface) return;
  QAccessibleValueChangeEvent e(iface, value);
  Tell(&e);
}

void AccessibleFocusChanged(SWindow* w) {
  // The test for an edit avoids announcing the same focus twice.
  if (!Listening() || !w || dynamic_cast<SEdit*>(w)) return;  // the native edit tells its own
  // Unlike the other announcements this one makes the object if needed, because focus may reach a
  // window no reader has visited. For a window that is no object the result is null and Send drops
  // it.
  Send(AccessibleInterfaceOf(w), QAccessible::Focus);
}

// Clears what is held under this address; otherwise a later window allocated there would inherit
// the old name, role or object.
void AccessibleWindowGone(SWindow* w) {
  Registry& r = Reg();
  if (!r.names.empty()) r.names.erase(w);
  if (!r.roles.empty()) r.roles.erase(w);
  if (r.made.empty()) return;
  auto it = r.made.find(w);
  if (it == r.made.end()) return;
  // Copied out first, since erasing the entry ends the iterator's use.
  const QAccessible::Id id = it->second;
  r.made.erase(it);
  // Readers learn of it from the holder's next reorder; the tree may be half gone by now.
  if (auto* iface = static_cast<WindowAccessible*>(QAccessible::accessibleInterface(id))) iface->Forget();
  // Deletes the object and retires its id, so an action still waiting in the event loop finds
  // nothing. Forget has already run, so questions during the deletion do not reach the window.
  QAccessible::deleteAccessibleInterface(id);
}

}  // namespace SOUI
