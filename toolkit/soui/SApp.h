// The application object: resources, UI definition, control classes, message loop.
#pragma once

#include <pugixml.hpp>

#include <QFont>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "toolkit/soui/SResProvider.h"
#include "toolkit/soui/SSkin.h"
#include "toolkit/soui/SWindow.h"

class QApplication;
class QEventLoop;

namespace SOUI {

// Creates the controls of one element tag.
class IObjectFactory {
 public:
  virtual ~IObjectFactory() = default;
  virtual SWindow* NewObject() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual IObjectFactory* Clone() const = 0;
};

template <class T>
class TplSObjectFactory : public IObjectFactory {
 public:
  SWindow* NewObject() const override { return new T(); }
  std::wstring GetName() const override { return T::GetClassName(); }
  IObjectFactory* Clone() const override { return new TplSObjectFactory<T>(); }
};

// Registers the toolkit's own control kinds; handed to SApplication.
class SObjectDefaultRegister {
 public:
  void RegisterAll(class SApplication& app) const;
};

// Sees key and wheel messages before their target window does; TRUE swallows the message.
class IMessageFilter {
 public:
  virtual ~IMessageFilter() = default;
  virtual BOOL PreTranslateMessage(MSG* pMsg) = 0;
};

// The pictures of the image skins: how many, how many decoded so far and their pixels, how
// many not tried yet.
struct SkinPictureStats {
  size_t pictures = 0;
  size_t decoded = 0;
  size_t bytes = 0;
  size_t waiting = 0;
};

struct ImageCacheStats {
  size_t hits = 0;
  size_t misses = 0;
  size_t entries = 0;
  size_t bytes = 0;  // decoded pixels held
};

class SApplication {
 public:
  // `renderFactory` is kept (AddRef); `hInst` is the program's module; `hostClassName` names
  // the host windows' class. Creates the Qt application when there is none yet.
  SApplication(IRenderFactory* renderFactory, HINSTANCE hInst, LPCTSTR hostClassName,
               const SObjectDefaultRegister& reg, BOOL imeApp = FALSE);
  ~SApplication();
  SApplication(const SApplication&) = delete;
  SApplication& operator=(const SApplication&) = delete;

  static SApplication& getSingleton();
  static SApplication* getSingletonPtr();

  // ----- resources
  // Reads the system resources (default skins and layouts) from a provider of the
  // system-resource module; the provider may be released afterwards.
  BOOL LoadSystemNamedResource(IResProvider* provider);
  // Adds a provider (kept with AddRef) and applies its UI definition ("uidef:xml_init").
  // False when the UI definition is named but missing or malformed.
  BOOL AddResProvider(IResProvider* provider, LPCTSTR uidef = L"uidef:xml_init");
  void RemoveResProvider(IResProvider* provider);
  [[nodiscard]] bool GetRawBuffer(const std::string& type, const std::string& name, QByteArray* out);
  // Loads an XML resource; false when it is missing or not well-formed.
  BOOL LoadXmlDocment(pugi::xml_document& doc, LPCTSTR resName, LPCTSTR type);
  [[nodiscard]] bool LoadXmlByRef(pugi::xml_document& doc, const std::string& ref);
  // A decoded image resource (new reference), or null.
  IBitmap* LoadImageRes(const std::string& type, const std::string& name);

  // ----- control classes
  BOOL RegisterFactory(const IObjectFactory& factory, bool replace = false);
  SWindow* CreateWindowByName(const std::string& tag) const;
  bool IsKnownTag(const std::string& tag) const;

  // ----- UI definition
  ISkinObj* GetSkin(const std::string& name);
  const pugi::xml_node GetStyle(const std::string& name) const;
  const pugi::xml_node GetObjectDefault(const std::string& tag) const;
  std::wstring GetString(const std::string& name) const;
  // A text as a layout writes it: "@string/name" is that string of the UI definition (empty,
  // and reported, when there is none); anything else is the text itself.
  std::wstring ResolveText(const std::string& utf8);
  const QFont& GetDefaultFont() const { return defaultFont_; }
  // A skin built by the program, owned from now on by the application.
  void AddSkin(std::unique_ptr<ISkinObj> skin, bool system = false);

  // ----- message box template
  BOOL SetMsgTemplate(pugi::xml_node node);
  pugi::xml_node GetMsgTemplate();

  // ----- rendering
  IRenderFactory* GetRenderFactory() const { return renderFactory_; }

  // ----- message loop
  // Runs until WM_QUIT; returns its wParam.
  int Run(HWND hMainWnd);
  void AddMessageFilter(IMessageFilter* f);
  void RemoveMessageFilter(IMessageFilter* f);
  // True when a filter swallowed the message.
  bool FilterMessage(MSG* msg);
  // Modal and run loops nest; WM_QUIT ends the innermost and is passed on outwards.
  int RunLoop(int* endCode, bool* ended);
  void PostQuit(int code);

  // ----- reports of unknown names (each once)
  void Report(const std::string& what);
  const std::vector<std::string>& LayoutWarnings() const { return warnings_; }
  void ClearLayoutWarnings();

  // ----- image files
  // Decodes the file (new reference) or returns the cached picture of the same path, size and
  // modification time; null when it does not load or is larger than 64 MiB. The path's bytes
  // are the file's name as it stands.
  IBitmap* LoadImageFile(const std::filesystem::path& path);
  ImageCacheStats GetImageCacheStats() const;
  // Bounds the decoded bytes the cache holds (128 MiB unless changed); returns the old bound.
  size_t SetImageCacheLimit(size_t bytes);

  HINSTANCE GetInstance() const { return inst_; }

  // Skins decode their pictures when first drawn; skins naming the same resource share one.
  SkinPictureStats GetSkinPictureStats() const;

 private:
  bool ApplyUiDef(pugi::xml_node root, bool system);
  void LoadSkins(pugi::xml_node skins, bool system);
  // The one picture of resource `src` ("TYPE:NAME"), not decoded yet; null when no provider
  // has it or its header is not a picture's.
  SkinPicturePtr FindSkinPicture(const std::string& src);

  struct CacheEntry {
    IBitmap* bmp = nullptr;
    uintmax_t size = 0;
    int64_t mtime = 0;
    uint64_t lastUse = 0;
    size_t bytes = 0;
  };
  void DropCacheEntry(std::map<std::string, CacheEntry>::iterator it);
  // Evicts the least recently used until `entries` more entries and `bytes` more bytes fit.
  void TrimImageCache(size_t entries, size_t bytes);

  std::unique_ptr<QApplication> ownQtApp_;
  IRenderFactory* renderFactory_;
  HINSTANCE inst_;
  std::wstring hostClassName_;
  std::vector<IResProvider*> providers_;      // program's, searched last added first
  std::vector<IResProvider*> sysProviders_;   // system resources
  std::map<std::string, std::unique_ptr<IObjectFactory>> factories_;  // by lower-case tag
  std::map<std::string, std::unique_ptr<ISkinObj>> skins_;
  std::map<std::string, std::unique_ptr<ISkinObj>> sysSkins_;
  std::map<std::pair<const IResProvider*, std::string>, SkinPicturePtr> skinPictures_;
  std::vector<std::unique_ptr<pugi::xml_document>> uidefDocs_;
  std::map<std::string, pugi::xml_node> styles_;
  std::map<std::string, pugi::xml_node> objDefaults_;
  std::map<std::string, std::wstring> strings_;
  QFont defaultFont_;
  pugi::xml_document msgTemplate_;
  std::vector<IMessageFilter*> filters_;
  std::set<std::string> reported_;
  std::vector<std::string> warnings_;
  std::map<std::string, CacheEntry> imageCache_;
  uint64_t cacheClock_ = 0;
  size_t cacheHits_ = 0, cacheMisses_ = 0;
  size_t cacheBytes_ = 0;
  size_t imageCacheLimit_;
  int loopDepth_ = 0;
  bool quitPending_ = false;
  int quitCode_ = 0;
};

// The toolkit's load-image-from-file function (through the application's cache). The wide
// path is made narrow in the locale's code page, as the rest of the program names its files.
class SResLoadFromFile {
 public:
  static IBitmap* LoadImage(LPCTSTR path);
};

// The notification centre; the program posts nothing through it.
class SNotifyCenter {
 public:
  SNotifyCenter();
  ~SNotifyCenter();
  static SNotifyCenter* getSingletonPtr();
};

// SApplication::ResolveText of the running application; the text itself without one.
std::wstring LayoutText(const std::string& utf8);

// A system message box that needs no toolkit: for start-up failures.
void SystemMessageBox(LPCTSTR text, LPCTSTR caption);

}  // namespace SOUI
