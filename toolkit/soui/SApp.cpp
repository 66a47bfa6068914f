/*
 * Holds the application object that the toolkit's controls draw on: resource providers, the
 * control factories, the skins, styles, strings and object defaults read from UI definitions, the
 * message loop and a cache of decoded image files. Resource lookups go through the providers
 * newest first, program ones before system ones. UI definitions are parsed into documents that
 * stay loaded, because styles and object defaults are kept as nodes inside them. The controls
 * reach the object through a global pointer set by the constructor, so it has to exist before they
 * ask for resources. Loops nest, and one quit flag unwinds them until the outermost loop consumes
 * it.
 */
#include "toolkit/soui/SApp.h"

#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/CodePage.h"

#include "toolkit/soui/SControls.h"
#include "toolkit/soui/SHostWnd.h"
#include "toolkit/soui/SListView.h"

namespace SOUI {
namespace {

// Set by the constructor and cleared by the destructor of the same object; null outside that span.
SApplication* g_app = nullptr;

// Decoded image files kept for reuse; the least recently used go first beyond either bound.
// Pictures come from the catalog's servers, so the bytes are bounded as well as the count.
constexpr size_t kImageCacheEntries = 512;
// The bytes counted are decoded pixels, not file sizes. At 4 bytes a pixel a 1920×1080 picture
// takes 8,294,400 bytes, so 16 of them fit in the 134,217,728 allowed and a 17th pushes the oldest
// out.
constexpr size_t kImageCacheBytes = size_t{128} * 1024 * 1024;
// An image file larger than this is not read.
constexpr uintmax_t kMaxImageFileBytes = 64u * 1024u * 1024u;

// QApplication takes argc by reference and keeps using argv, so these must outlive it; locals in
// the constructor would not.
int g_argc = 1;
char g_arg0[] = "Tessaly";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

// Each factory here is a temporary: RegisterFactory stores a clone of it under its lower-cased
// name.
void SObjectDefaultRegister::RegisterAll(SApplication& app) const {
  app.RegisterFactory(TplSObjectFactory<SWindow>());
  app.RegisterFactory(TplSObjectFactory<SCaption>());
  app.RegisterFactory(TplSObjectFactory<SStatic>());
  app.RegisterFactory(TplSObjectFactory<SLink>());
  app.RegisterFactory(TplSObjectFactory<SImageWnd>());
  app.RegisterFactory(TplSObjectFactory<SImageButton>());
  app.RegisterFactory(TplSObjectFactory<SCheckBox>());
  app.RegisterFactory(TplSObjectFactory<SRadioBox>());
  app.RegisterFactory(TplSObjectFactory<SEdit>());
  app.RegisterFactory(TplSObjectFactory<SProgress>());
  app.RegisterFactory(TplSObjectFactory<SAnimateImgWnd>());
  app.RegisterFactory(TplSObjectFactory<SLine>());
  app.RegisterFactory(TplSObjectFactory<STabCtrl>());
  app.RegisterFactory(TplSObjectFactory<SListView>());
}

namespace {

// `div` and `button` are other names of two kinds.
class SDiv : public SWindow {
 public:
  // Only the class name differs from the base; painting and input are inherited unchanged.
  static LPCWSTR GetClassName() { return L"div"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
};
class SButton : public SImageButton {
 public:
  static LPCWSTR GetClassName() { return L"button"; }
  LPCWSTR GetObjectClass() const override { return GetClassName(); }
};

}  // namespace

// A null host class name becomes an empty one. The global pointer is set before the factories are
// registered, and the two alias kinds are added after the caller's set.
SApplication::SApplication(IRenderFactory* renderFactory, HINSTANCE hInst, LPCTSTR hostClassName,
                           const SObjectDefaultRegister& reg, BOOL /*imeApp*/)
    : renderFactory_(renderFactory),
      inst_(hInst),
      hostClassName_(hostClassName ? hostClassName : L""),
      imageCacheLimit_(kImageCacheBytes) {
  if (renderFactory_) renderFactory_->AddRef();
  // An existing QApplication is used as it is and not owned; ownQtApp_ then stays null and the
  // destructor leaves Qt running.
  if (QApplication::instance() == nullptr) ownQtApp_ = std::make_unique<QApplication>(g_argc, g_argv);
  g_app = this;
  defaultFont_.setFamilies(FontFamilies(QString::fromUtf8("微软雅黑")));
  defaultFont_.setPixelSize(12);
  reg.RegisterAll(*this);
  RegisterFactory(TplSObjectFactory<SDiv>());
  RegisterFactory(TplSObjectFactory<SButton>());
}

// The order matters: bitmaps, skins and skin pictures go before the providers and the render
// factory they were made from, and an owned QApplication goes last, after the Qt objects released
// above.
SApplication::~SApplication() {
  // Gives up only the cache's own reference; a caller still holding a bitmap from LoadImageFile
  // keeps it.
  for (auto& [k, e] : imageCache_)
    if (e.bmp) e.bmp->Release();
  imageCache_.clear();
  skins_.clear();
  sysSkins_.clear();
  skinPictures_.clear();
  for (auto* p : providers_) p->Release();
  for (auto* p : sysProviders_) p->Release();
  if (renderFactory_) renderFactory_->Release();
  // A later application may have taken the pointer over; then it is left alone.
  if (g_app == this) g_app = nullptr;
  ownQtApp_.reset();
}

// Dereferences without a check, so call it only while an application exists; getSingletonPtr
// returns null in the other case.
SApplication& SApplication::getSingleton() { return *g_app; }
SApplication* SApplication::getSingletonPtr() { return g_app; }

// ---------------------------------------------------------------- resources

namespace {

// A copy of another provider's resources: the system-resource module may be unloaded as soon
// as its resources were read.
class SResProviderCopy final : public TObjRefImpl<IResProvider> {
 public:
  // Reads everything at once through List, so the source provider isn't needed after construction.
  // A resource whose bytes can't be fetched is left out, and HasResource then answers false for
  // it.
  explicit SResProviderCopy(IResProvider* from) {
    for (const auto& [type, name] : from->List()) {
      QByteArray bytes;
      // A deep copy: a module's provider hands out its table in place.
      if (from->GetRawBuffer(type, name, &bytes))
        entries_[Key(type, name)] = {type, name, QByteArray(bytes.constData(), bytes.size())};
    }
  }
  BOOL Init(WPARAM, LPARAM) override { return TRUE; }
  bool HasResource(const std::string& type, const std::string& name) override {
    return entries_.count(Key(type, name)) != 0;
  }
  bool GetRawBuffer(const std::string& type, const std::string& name, QByteArray* out) override {
    auto it = entries_.find(Key(type, name));
    if (it == entries_.end()) return false;
    *out = it->second.bytes;
    return true;
  }
  std::vector<std::pair<std::string, std::string>> List() override {
    std::vector<std::pair<std::string, std::string>> all;
    // Hands back the spelling the source listed, not the upper-cased key.
    for (const auto& [k, e] : entries_) all.emplace_back(e.type, e.name);
    return all;
  }

 private:
  // Makes lookups ignore ASCII case: "layout:main" and "LAYOUT:Main" both give "LAYOUT:MAIN". The
  // cast to unsigned char is needed because toupper is undefined for negative values, which UTF-8
  // bytes can be where char is signed.
  static std::string Key(const std::string& type, const std::string& name) {
    std::string k = type + ":" + name;
    for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
  }
  struct Entry {
    std::string type, name;
    QByteArray bytes;
  };
  std::map<std::string, Entry> entries_;
};

}  // namespace

BOOL SApplication::LoadSystemNamedResource(IResProvider* provider) {
  if (!provider) return FALSE;
  // The bytes are copied: the caller frees the module right after this call.
  IResProvider* copy = new SResProviderCopy(provider);
  // The list takes the reference that came with creation, so there is no AddRef as in
  // AddResProvider; the destructor's Release balances it.
  sysProviders_.push_back(copy);
  provider = copy;
  QByteArray bytes;
  // A definition is optional here: without one the provider still serves its resources and the
  // call succeeds.
  if (!provider->GetRawBuffer("UIDEF", "SYS_XML_SKIN", &bytes)) return TRUE;
  auto doc = std::make_unique<pugi::xml_document>();
  if (!doc->load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()))) return FALSE;
  pugi::xml_node root = doc->document_element();
  // Nodes are only handles into their document, and ApplyUiDef stores some of them. The document
  // is therefore kept; moving the unique_ptr leaves the tree where it is, so root stays valid.
  uidefDocs_.push_back(std::move(doc));
  return ApplyUiDef(root, true) ? TRUE : FALSE;
}

// Takes its own reference and registers the provider before reading the definition, so the
// definition may name resources of the same provider. A FALSE from a missing or malformed
// definition does not undo the registration.
BOOL SApplication::AddResProvider(IResProvider* provider, LPCTSTR uidef) {
  if (!provider) return FALSE;
  provider->AddRef();
  providers_.push_back(provider);
  if (uidef == nullptr || *uidef == 0) return TRUE;
  std::string type, name;
  const std::string ref = WideToUtf8(uidef);
  if (!SplitResName(ref, &type, &name)) return FALSE;
  QByteArray bytes;
  if (!provider->GetRawBuffer(type, name, &bytes)) {
    Report("missing UI definition " + ref);
    return FALSE;
  }
  auto doc = std::make_unique<pugi::xml_document>();
  if (!doc->load_buffer(bytes.constData(), static_cast<size_t>(bytes.size()))) {
    Report("malformed UI definition " + ref);
    return FALSE;
  }
  pugi::xml_node root = doc->document_element();
  uidefDocs_.push_back(std::move(doc));
  return ApplyUiDef(root, false) ? TRUE : FALSE;
}

// Gives back the reference AddResProvider took and removes one entry only; a provider added twice
// needs two calls. An unknown provider is ignored.
void SApplication::RemoveResProvider(IResProvider* provider) {
  for (auto it = providers_.begin(); it != providers_.end(); ++it) {
    if (*it == provider) {
      provider->Release();
      providers_.erase(it);
      return;
    }
  }
}

// The last provider added wins, so a later one can override single resources of an earlier one.
// System resources are reached only when no program provider has the name.
bool SApplication::GetRawBuffer(const std::string& type, const std::string& name, QByteArray* out) {
  for (auto it = providers_.rbegin(); it != providers_.rend(); ++it)
    if ((*it)->GetRawBuffer(type, name, out)) return true;
  for (auto it = sysProviders_.rbegin(); it != sysProviders_.rend(); ++it)
    if ((*it)->GetRawBuffer(type, name, out)) return true;
  return false;
}

// A null type means LAYOUT, and a null name is looked up as an empty one.
BOOL SApplication::LoadXmlDocment(pugi::xml_document& doc, LPCTSTR resName, LPCTSTR type) {
  QByteArray bytes;
  if (!GetRawBuffer(WideToUtf8(type ? type : L"LAYOUT"), WideToUtf8(resName ? resName : L""), &bytes)) return FALSE;
  return doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size())) ? TRUE : FALSE;
}

// Takes "TYPE:NAME" or a bare name, which is looked up as a LAYOUT: "LAYOUT:SYS_MSGBOX" and
// "SYS_MSGBOX" find the same resource.
bool SApplication::LoadXmlByRef(pugi::xml_document& doc, const std::string& ref) {
  std::string type = "LAYOUT", name = ref;
  if (ref.find(':') != std::string::npos && !SplitResName(ref, &type, &name)) return false;
  QByteArray bytes;
  if (!GetRawBuffer(type, name, &bytes)) return false;
  return static_cast<bool>(doc.load_buffer(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// Decodes anew on each call, with no cache; the reference that comes from the decoder passes to
// the caller. Null when the resource, the decoder or the decoding fails.
IBitmap* SApplication::LoadImageRes(const std::string& type, const std::string& name) {
  QByteArray bytes;
  if (!GetRawBuffer(type, name, &bytes)) return nullptr;
  IImgDecoderFactory* dec = renderFactory_ ? renderFactory_->GetImgDecoderFactory() : nullptr;
  if (!dec) return nullptr;
  IBitmap* bmp = nullptr;
  if (!dec->DecodeImage(bytes.constData(), static_cast<size_t>(bytes.size()), &bmp)) return nullptr;
  return bmp;
}

// ---------------------------------------------------------------- control classes

BOOL SApplication::RegisterFactory(const IObjectFactory& factory, bool replace) {
  const std::string tag = ToLowerAscii(WideToUtf8(factory.GetName()));
  if (!replace && factories_.count(tag)) return FALSE;
  factories_[tag].reset(factory.Clone());
  return TRUE;
}

// Returns a new object for the caller to own, or null for a tag without a factory.
SWindow* SApplication::CreateWindowByName(const std::string& tag) const {
  auto it = factories_.find(ToLowerAscii(tag));
  return it == factories_.end() ? nullptr : it->second->NewObject();
}

bool SApplication::IsKnownTag(const std::string& tag) const { return factories_.count(ToLowerAscii(tag)) != 0; }

// ---------------------------------------------------------------- UI definition

namespace {

// The kinds that draw from a picture and so need a src that resolves.
bool IsImageSkin(const std::string& kind) { return kind == "imglist" || kind == "imgframe" || kind == "scrollbar"; }

}  // namespace

// Shares one SkinPicture among the skins that name the same image. The key includes the provider
// found, so the same name in two providers gives two pictures, and a skin loaded after an override
// gets the new one.
SkinPicturePtr SApplication::FindSkinPicture(const std::string& src) {
  std::string type, name;
  if (!SplitResName(src, &type, &name)) return nullptr;
  IResProvider* holder = nullptr;
  for (auto it = providers_.rbegin(); it != providers_.rend() && !holder; ++it)
    if ((*it)->HasResource(type, name)) holder = *it;
  for (auto it = sysProviders_.rbegin(); it != sysProviders_.rend() && !holder; ++it)
    if ((*it)->HasResource(type, name)) holder = *it;
  if (!holder) return nullptr;
  std::string key = type + ":" + name;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Creates an empty slot when the key is new; the failure path below must erase it again, because
  // GetSkinPictureStats dereferences each stored picture.
  auto& slot = skinPictures_[{holder, key}];
  if (slot) return slot;
  // Only the header is read now; the pixels wait for the first draw.
  IImgDecoderFactory* dec = renderFactory_ ? renderFactory_->GetImgDecoderFactory() : nullptr;
  QByteArray bytes;
  QSize size;
  if (!dec || !holder->GetRawBuffer(type, name, &bytes) ||
      !dec->ReadImageSize(bytes.constData(), static_cast<size_t>(bytes.size()), &size)) {
    skinPictures_.erase({holder, key});
    return nullptr;
  }
  slot = std::make_shared<SkinPicture>(holder, type, name, size);
  return slot;
}

// Bytes are summed over decoded pictures only; one still waiting for its first draw counts as
// waiting and adds none.
SkinPictureStats SApplication::GetSkinPictureStats() const {
  SkinPictureStats stats;
  stats.pictures = skinPictures_.size();
  for (const auto& [key, picture] : skinPictures_) {
    if (picture->IsWaiting()) ++stats.waiting;
    if (!picture->IsDecoded()) continue;
    ++stats.decoded;
    stats.bytes += picture->KeptBytes();
  }
  return stats;
}

// Adds each skin element to the system or program table. A bad attribute is reported and its
// default kept, while a skin without a name, with an unknown kind or with a missing image is
// skipped and the rest still load.
void SApplication::LoadSkins(pugi::xml_node skins, bool system) {
  for (pugi::xml_node s : skins.children()) {
    if (s.type() != pugi::node_element) continue;
    const std::string kind = ToLowerAscii(s.name());
    std::string name, src;
    int states = 1;
    bool vertical = false, tile = false;
    QMargins margins;
    QColor colors[4] = {QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), QColor(0, 0, 0, 0)};
    bool hasColor[4] = {false, false, false, false};
    for (auto a : s.attributes()) {
      const std::string key = ToLowerAscii(a.name());
      const std::string v = a.value();
      bool ok = true;
      if (key == "name") name = v;
      else if (key == "src") src = v;
      else if (key == "states") {
        auto n = ParseInt(v);
        // Out of range leaves the default: states="65" is reported and the skin is made with 1
        // state.
        ok = n && *n >= 1 && *n <= 64;
        if (ok) states = *n;
      } else if (key == "vertical") {
        auto b = ParseBool(v);
        ok = b.has_value();
        if (ok) vertical = *b;
      } else if (key == "tile") {
        auto b = ParseBool(v);
        ok = b.has_value();
        if (ok) tile = *b;
      } else if (key == "margin" && kind != "color") {
        auto m = ParseMargins(v);
        ok = m.has_value();
        if (ok) margins = *m;
      } else if (kind == "color" && (key == "normal" || key == "hover" || key == "pushed" || key == "disabled")) {
        // The index follows the order of SSkinColor's arguments: normal, hover, pushed, disabled.
        const int i = key == "normal" ? 0 : key == "hover" ? 1 : key == "pushed" ? 2 : 3;
        auto c = ParseColor(v);
        ok = c.has_value();
        if (ok) {
          colors[i] = *c;
          hasColor[i] = true;
        }
      } else {
        Report("unknown attribute " + kind + "." + a.name());
        // Already reported as unknown, so the check for a bad value is passed over.
        continue;
      }
      if (!ok) Report("bad value for " + kind + "." + key + ": \"" + v + "\"");
    }
    if (name.empty()) {
      Report("skin without a name in <" + kind + ">");
      continue;
    }
    std::unique_ptr<ISkinObj> skin;
    if (kind == "color") {
      // Colours not given follow normal: with normal red and hover blue, pushed and disabled
      // become red. Without normal they become transparent, its default.
      for (int i = 1; i < 4; ++i)
        if (!hasColor[i]) colors[i] = colors[0];
      skin = std::make_unique<SSkinColor>(colors[0], colors[1], colors[2], colors[3]);
    } else if (IsImageSkin(kind)) {
      SkinPicturePtr picture = FindSkinPicture(src);
      if (!picture) {
        Report("missing image " + src + " of skin " + name);
        continue;
      }
      if (kind == "imglist") skin = std::make_unique<SSkinImgList>(picture, states, vertical, tile);
      else if (kind == "imgframe") skin = std::make_unique<SSkinImgFrame>(picture, states, vertical, margins);
      else skin = std::make_unique<SSkinScrollbar>(picture, margins);
    } else {
      Report("unknown skin kind <" + kind + ">");
      continue;
    }
    skin->SetName(name);
    (system ? sysSkins_ : skins_)[name] = std::move(skin);
  }
}

// Applies the parts in document order, so later entries replace earlier ones of the same name.
// Skins are kept apart for system and program; strings, styles and object defaults share one table
// each. Unknown parts are reported but don't fail the call; only an empty root does.
bool SApplication::ApplyUiDef(pugi::xml_node root, bool system) {
  if (!root) return false;
  for (pugi::xml_node part : root.children()) {
    if (part.type() != pugi::node_element) continue;
    const std::string kind = ToLowerAscii(part.name());
    if (kind == "font") {
      // Starts from the current default, so a font element that gives only a size keeps the face.
      QFont f = defaultFont_;
      for (auto a : part.attributes()) {
        const std::string key = ToLowerAscii(a.name());
        if (key == "face") f.setFamilies(FontFamilies(QString::fromUtf8(a.value())));
        else if (key == "size") {
          auto n = ParseInt(a.value());
          if (n && *n > 0 && *n <= 500) f.setPixelSize(*n);
          else Report(std::string("bad value for font.size: ") + a.value());
        } else {
          Report(std::string("unknown attribute font.") + a.name());
        }
      }
      // A system definition's font is parsed, and its errors reported, but it doesn't change the
      // program's default.
      if (!system) defaultFont_ = f;
    } else if (kind == "string") {
      for (pugi::xml_node s : part.children("item")) strings_[s.attribute("name").value()] = Utf8ToWide(s.attribute("value").value());
    } else if (kind == "skin") {
      LoadSkins(part, system);
    } else if (kind == "style") {
      for (pugi::xml_node c : part.children()) {
        if (c.type() != pugi::node_element) continue;
        if (ToLowerAscii(c.name()) != "class") {
          Report(std::string("unknown element <") + c.name() + "> in style");
          continue;
        }
        styles_[c.attribute("name").value()] = c;
      }
    } else if (kind == "objattr") {
      for (pugi::xml_node c : part.children()) {
        if (c.type() != pugi::node_element) continue;
        // Checked against the factories present now, so custom controls should be registered
        // before the definition that gives their defaults. The defaults are stored either way.
        if (!IsKnownTag(c.name())) Report(std::string("object defaults for unknown element <") + c.name() + ">");
        objDefaults_[ToLowerAscii(c.name())] = c;
      }
    } else {
      Report("unknown element <" + kind + "> in uidef");
    }
  }
  return true;
}

// A program skin hides a system skin of the same name. The pointer is borrowed: it dies when a
// skin of that name is put into the same table again.
ISkinObj* SApplication::GetSkin(const std::string& name) {
  if (auto it = skins_.find(name); it != skins_.end()) return it->second.get();
  if (auto it = sysSkins_.find(name); it != sysSkins_.end()) return it->second.get();
  return nullptr;
}

// The skin must already carry its name, which becomes the key; the table takes ownership and
// destroys a previous skin of that name.
void SApplication::AddSkin(std::unique_ptr<ISkinObj> skin, bool system) {
  const std::string name = skin->GetName();
  (system ? sysSkins_ : skins_)[name] = std::move(skin);
}

// An unknown name gives an empty node, which tests false and yields no attributes.
const pugi::xml_node SApplication::GetStyle(const std::string& name) const {
  auto it = styles_.find(name);
  return it == styles_.end() ? pugi::xml_node() : it->second;
}

const pugi::xml_node SApplication::GetObjectDefault(const std::string& tag) const {
  auto it = objDefaults_.find(ToLowerAscii(tag));
  return it == objDefaults_.end() ? pugi::xml_node() : it->second;
}

// A quiet lookup: an unknown name gives an empty string without the report ResolveText makes.
std::wstring SApplication::GetString(const std::string& name) const {
  auto it = strings_.find(name);
  return it == strings_.end() ? std::wstring() : it->second;
}

// Only a leading "@string/" makes a reference: "@string/ok" looks up "ok", while "see @string/ok"
// is taken literally. An unknown name is reported and gives empty text.
std::wstring SApplication::ResolveText(const std::string& utf8) {
  static const std::string kRef = "@string/";
  if (utf8.rfind(kRef, 0) != 0) return Utf8ToWide(utf8);
  const std::string name = utf8.substr(kRef.size());
  auto it = strings_.find(name);
  if (it == strings_.end()) {
    Report("unknown string " + name);
    return {};
  }
  return it->second;
}

// Without an application there is no string table, so a reference comes back as literal text.
std::wstring LayoutText(const std::string& utf8) {
  SApplication* app = SApplication::getSingletonPtr();
  return app ? app->ResolveText(utf8) : Utf8ToWide(utf8);
}

// ---------------------------------------------------------------- message box template

BOOL SApplication::SetMsgTemplate(pugi::xml_node node) {
  msgTemplate_.reset();
  if (!node) return FALSE;
  msgTemplate_.append_copy(node);
  return TRUE;
}

pugi::xml_node SApplication::GetMsgTemplate() {
  if (pugi::xml_node n = msgTemplate_.first_child()) return n;
  // Without a program template, the system resources' default.
  static pugi::xml_document sysDefault;
  // Loaded on first need and kept in the static for later calls. While the load fails the static
  // stays empty, so the next call tries again, for example once system resources have been added.
  if (!sysDefault.first_child()) {
    pugi::xml_document doc;
    if (LoadXmlByRef(doc, "LAYOUT:SYS_MSGBOX")) sysDefault.append_copy(doc.document_element());
  }
  return sysDefault.first_child();
}

// ---------------------------------------------------------------- message loop

int SApplication::RunLoop(int* endCode, bool* ended) {
  ++loopDepth_;
  QEventLoop loop;
  while (!*ended && !quitPending_) {
    loop.processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
  }
  --loopDepth_;
  return *endCode;
}

// Nothing sets its local end flag, so only PostQuit ends it. A quit posted before Run makes it
// return at once with that code.
int SApplication::Run(HWND /*hMainWnd*/) {
  int code = 0;
  bool ended = false;
  // A WM_QUIT that already ended a modal loop ends this loop too, as Windows reposts it.
  RunLoop(&code, &ended);
  // WM_QUIT ends the outermost loop too; Run consumes it.
  quitPending_ = false;
  return quitCode_;
}

// Only records the request; the running loop notices after the current batch of events.
void SApplication::PostQuit(int code) {
  quitCode_ = code;
  quitPending_ = true;
}

// Adding the same filter twice has no effect, so one removal is enough. The pointer isn't owned:
// remove it before the filter is destroyed.
void SApplication::AddMessageFilter(IMessageFilter* f) {
  if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) filters_.push_back(f);
}

void SApplication::RemoveMessageFilter(IMessageFilter* f) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), f), filters_.end());
}

bool SApplication::FilterMessage(MSG* msg) {
  // Filters may add or remove filters while they run, which would invalidate iterators into the
  // live list. The copy is walked instead; one removed meanwhile is skipped by the check below, so
  // it may already be destroyed, and one added meanwhile waits for the next message.
  const auto copy = filters_;
  for (auto* f : copy) {
    if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) continue;
    if (f->PreTranslateMessage(msg)) return true;
  }
  return false;
}

// ---------------------------------------------------------------- reports

void SApplication::Report(const std::string& what) {
  // Each distinct text is recorded and printed once, so a fault met at every layout doesn't flood
  // the output. ClearLayoutWarnings forgets the texts, and they can be reported again.
  if (!reported_.insert(what).second) return;
  warnings_.push_back(what);
  std::fprintf(stderr, "soui: %s\n", what.c_str());
}

void SApplication::ClearLayoutWarnings() {
  warnings_.clear();
  reported_.clear();
}

// ---------------------------------------------------------------- image files

void SApplication::DropCacheEntry(std::map<std::string, CacheEntry>::iterator it) {
  // Subtract before erasing, as the entry holds the byte count. The iterator is invalid on return.
  cacheBytes_ -= it->second.bytes;
  it->second.bmp->Release();
  imageCache_.erase(it);
}

// Makes room for the given number of new entries and bytes, dropping the least recently used
// first. With 512 entries cached, a call for 1 more sees 513 > 512 and drops one; a call with
// zeros just enforces the limits. The scan for the oldest is linear, which the entry bound keeps
// short.
void SApplication::TrimImageCache(size_t entries, size_t bytes) {
  while (!imageCache_.empty() &&
         (imageCache_.size() + entries > kImageCacheEntries || cacheBytes_ + bytes > imageCacheLimit_)) {
    auto oldest = imageCache_.begin();
    for (auto i = imageCache_.begin(); i != imageCache_.end(); ++i)
      if (i->second.lastUse < oldest->second.lastUse) oldest = i;
    DropCacheEntry(oldest);
  }
}

// Takes effect at once by trimming to the new limit; returns the old one so that a caller can
// restore it.
size_t SApplication::SetImageCacheLimit(size_t bytes) {
  const size_t old = imageCacheLimit_;
  imageCacheLimit_ = bytes;
  TrimImageCache(0, 0);
  return old;
}

// Returns a reference the caller must release, from the cache when size and modification time
// still match the file, else freshly decoded. Null when the file can't be read or decoded;
// failures aren't cached, so the next call tries again.
IBitmap* SApplication::LoadImageFile(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return nullptr;
  const auto mtime = std::filesystem::last_write_time(path, ec);
  if (ec) return nullptr;
  const int64_t stamp = static_cast<int64_t>(mtime.time_since_epoch().count());
  const std::string key = path.string();
  auto it = imageCache_.find(key);
  if (it != imageCache_.end() && it->second.size == size && it->second.mtime == stamp) {
    ++cacheHits_;
    // The clock is a counter rather than a time, so each use gets its own rank for trimming.
    it->second.lastUse = ++cacheClock_;
    it->second.bmp->AddRef();
    return it->second.bmp;
  }
  ++cacheMisses_;
  // The file changed since it was cached. Dropping the entry here also keeps the later insert from
  // overwriting a bitmap that was never released or subtracted from the byte count.
  if (it != imageCache_.end()) DropCacheEntry(it);
  IImgDecoderFactory* dec = renderFactory_ ? renderFactory_->GetImgDecoderFactory() : nullptr;
  if (!dec || size == 0 || size > kMaxImageFileBytes) return nullptr;
  // Read by the path's own bytes: Qt would take them for UTF-8, which a file named in another
  // locale code page is not.
  QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
  std::ifstream in(path, std::ios::binary);
  if (!in.read(data.data(), data.size())) return nullptr;
  IBitmap* bmp = nullptr;
  if (!dec->DecodeImage(data.constData(), static_cast<size_t>(data.size()), &bmp) || !bmp) return nullptr;
  // Taken from the decoded image, since a small compressed file can grow to many times its size in
  // memory.
  const size_t bytes = static_cast<size_t>(bmp->Image().sizeInBytes());
  // A picture larger than the whole budget is the caller's alone.
  if (bytes > imageCacheLimit_) return bmp;
  // Trim before inserting, so the new picture can't be chosen as the oldest. The check above
  // ensures that it fits once enough others are gone.
  TrimImageCache(1, bytes);
  bmp->AddRef();  // the cache's own reference
  imageCache_[key] = CacheEntry{bmp, size, stamp, ++cacheClock_, bytes};
  cacheBytes_ += bytes;
  return bmp;
}

ImageCacheStats SApplication::GetImageCacheStats() const {
  return {cacheHits_, cacheMisses_, imageCache_.size(), cacheBytes_};
}

// A null or empty path, no application, or a name the locale's code page can't express gives null.
// Otherwise the reference from LoadImageFile passes to the caller.
IBitmap* SResLoadFromFile::LoadImage(LPCTSTR path) {
  SApplication* app = SApplication::getSingletonPtr();
  if (!app || !path || !*path) return nullptr;
  // File names are in the locale's code page, as the rest of the program writes them.
  std::string name;
  try {
    name = tessaly::platform::Narrow(path, tessaly::platform::CodePage::Ansi);
  } catch (const tessaly::platform::ConversionError&) {
    return nullptr;
  }
  return app->LoadImageFile(std::filesystem::path(name));
}

// ---------------------------------------------------------------- notify centre

namespace {
SNotifyCenter* g_notify = nullptr;
}

// The newest centre becomes the one getSingletonPtr returns; destroying an older one leaves that
// pointer alone.
SNotifyCenter::SNotifyCenter() { g_notify = this; }
SNotifyCenter::~SNotifyCenter() {
  if (g_notify == this) g_notify = nullptr;
}
SNotifyCenter* SNotifyCenter::getSingletonPtr() { return g_notify; }

bool SystemMessageBoxHooked(const std::wstring& text, const std::wstring& caption);

void SystemMessageBox(LPCTSTR text, LPCTSTR caption) {
  // The hook comes first: when it takes the message, neither a box nor a QApplication is made.
  if (SystemMessageBoxHooked(text ? text : L"", caption ? caption : L"")) return;
  // Lets the box work before an application exists or after it has gone. Declared ahead of the box
  // so that it is destroyed after it, as a widget needs a living QApplication.
  std::unique_ptr<QApplication> own;
  if (QApplication::instance() == nullptr) own = std::make_unique<QApplication>(g_argc, g_argv);
  QMessageBox box(QMessageBox::Information, QString::fromStdWString(caption ? caption : L""),
                  QString::fromStdWString(text ? text : L""), QMessageBox::Ok);
  box.exec();
}

}  // namespace SOUI
