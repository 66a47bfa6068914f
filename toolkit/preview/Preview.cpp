// soui-preview: renders one layout of a resource folder or module to a PNG.
#include <dlfcn.h>

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "toolkit/soui/Soui.h"

using namespace SOUI;

namespace {

// Returns 2, so a wrong command line can be told from a run that failed, which exits with 1.
int Usage() {
  std::fprintf(stderr,
               "usage: soui-preview (--folder DIR [--index FILE] | --module LIB.so) --layout LAYOUT:NAME\n"
               "                    --out FILE.png [--uidef UIDEF:XML_INIT] [--size WxH] [--check]\n"
               "                    [--stub TAG[:CHILD,...]] ...\n");
  return 2;
}

// A host for an included layout: a plain window of the requested size.
class PreviewHost : public SHostWnd {
 public:
  using SHostWnd::SHostWnd;
};

// Stands in for a program's own control class: a plain window that keeps the named child
// elements for itself and takes the class's own attributes without a report.
class StubWindow : public SWindow {
 public:
  // The names in `kept` must be lower case already, because IsOwnChildElement lowers only the tag
  // it is asked about. main lowers them while it splits --stub.
  StubWindow(std::wstring tag, std::set<std::string> kept) : tag_(std::move(tag)), kept_(std::move(kept)) {}
  LPCWSTR GetObjectClass() const override { return tag_.c_str(); }
  bool IsOwnChildElement(const char* tag) const override { return kept_.count(ToLowerAscii(tag)) != 0; }
  bool SetAttribute(const std::string& name, const std::string& value, bool) override {
    // The result is dropped and true returned whatever the name, so an attribute a plain window
    // does not know still counts as handled.
    SetWindowAttribute(ToLowerAscii(name), value);
    return true;
  }

 private:
  std::wstring tag_;
  std::set<std::string> kept_;
};

// Carries the tag and child names, so each window it makes gets its own copies. RegisterFactory
// stores a Clone, which is why main can pass a temporary.
class StubFactory : public IObjectFactory {
 public:
  StubFactory(std::wstring tag, std::set<std::string> kept) : tag_(std::move(tag)), kept_(std::move(kept)) {}
  SWindow* NewObject() const override { return new StubWindow(tag_, kept_); }
  std::wstring GetName() const override { return tag_; }
  IObjectFactory* Clone() const override { return new StubFactory(tag_, kept_); }

 private:
  std::wstring tag_;
  std::set<std::string> kept_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string folder, index, module, layout, out, uidef = "UIDEF:XML_INIT";
  int width = 800, height = 600;
  bool check = false;
  std::vector<std::string> stubs;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it, so that the loop
    // does not read the value as an option. False when the command line ends first.
    auto next = [&](std::string* v) {
      if (i + 1 >= argc) return false;
      *v = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--folder") ok = next(&folder);
    else if (a == "--index") ok = next(&index);
    else if (a == "--module") ok = next(&module);
    else if (a == "--layout") ok = next(&layout);
    else if (a == "--out") ok = next(&out);
    else if (a == "--uidef") ok = next(&uidef);
    else if (a == "--check") check = true;
    else if (a == "--stub") {
      std::string v;
      ok = next(&v) && !v.empty();
      if (ok) stubs.push_back(v);
    }
    else if (a == "--size") {
      std::string s;
      // Both numbers must be present and lie in 1 to 8192: "1024x768" passes, while "1024" fills
      // only the width and "0x600" fails the range.
      ok = next(&s) && std::sscanf(s.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0 &&
           width <= 8192 && height <= 8192;
    } else ok = false;
    if (!ok) return Usage();
  }
  // Giving exactly one of folder and module is enough. With neither, an index file alone will do,
  // and Init then gets 0 for the folder.
  if (layout.empty() || out.empty() || (folder.empty() == module.empty() && index.empty())) return Usage();

  SComponentLoader loader;
  IObjRef* obj = nullptr;
  if (loader.CreateInstance("render-skia.so", &obj) != SComponentLoader::Result::Ok) {
    std::fprintf(stderr, "soui-preview: %s\n", loader.LastError().c_str());
    return 1;
  }
  auto* render = static_cast<IRenderFactory*>(obj);
  if (loader.CreateInstance("imgdecoder-gdip.so", &obj) != SComponentLoader::Result::Ok) {
    std::fprintf(stderr, "soui-preview: %s\n", loader.LastError().c_str());
    // No application holds the render factory yet, so this early exit has to drop the reference
    // itself.
    render->Release();
    return 1;
  }
  auto* decoder = static_cast<IImgDecoderFactory*>(obj);
  render->SetImgDecoderFactory(decoder);
  decoder->Release();
  int status = 0;
  {
    // The application takes its own reference to the render factory, so main's can go on the next
    // line. The loader is declared outside this block and so outlives the application.
    SApplication app(render, GetProgramInstance(), L"SOUIHOST", SObjectDefaultRegister());
    render->Release();
    for (const std::string& stub : stubs) {
      const size_t colon = stub.find(':');
      std::set<std::string> kept;
      if (colon != std::string::npos) {
        std::string rest = stub.substr(colon + 1);
        // Splits the list at commas and skips empty names. For "a,,b" the commas are found at 1
        // and 2, the end counts as one at 4, and only "a" and "b" are kept.
        for (size_t pos = 0; pos <= rest.size();) {
          const size_t comma = std::min(rest.find(',', pos), rest.size());
          if (comma > pos) kept.insert(ToLowerAscii(rest.substr(pos, comma - pos)));
          pos = comma + 1;
        }
      }
      // Passing true lets a stub take the place of a built-in class with the same tag. This has to
      // come before any layout is built.
      app.RegisterFactory(StubFactory(Utf8ToWide(stub.substr(0, colon)), kept), true);
    }
    // System resources are optional here: if the module does not load, the preview goes on without
    // default skins. RTLD_LOCAL matters because every resource module exports the same symbol,
    // SouiResourceTable.
    void* sys = dlopen(ModulePath("soui-sys-resource.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (sys) {
      IObjRef* p = nullptr;
      if (CreateResProvider(RES_PE, &p)) {
        auto* provider = static_cast<IResProvider*>(p);
        if (provider->Init(reinterpret_cast<WPARAM>(sys), 0)) app.LoadSystemNamedResource(provider);
        provider->Release();
      }
    }
    IObjRef* p = nullptr;
    void* lib = nullptr;
    const std::filesystem::path folderPath(folder), indexPath(index);
    if (!module.empty()) {
      lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!lib) {
        std::fprintf(stderr, "soui-preview: %s\n", dlerror());
        return 1;
      }
      (void)CreateResProvider(RES_PE, &p);
    } else {
      (void)CreateResProvider(RES_FILE, &p);
    }
    auto* provider = static_cast<IResProvider*>(p);
    // Init receives pointers packed into its integer parameters: the module handle, or the
    // addresses of the two paths, with 0 for a path not given.
    BOOL inited = lib ? provider->Init(reinterpret_cast<WPARAM>(lib), 0)
                      : provider->Init(folder.empty() ? 0 : reinterpret_cast<WPARAM>(&folderPath),
                                       index.empty() ? 0 : reinterpret_cast<LPARAM>(&indexPath));
    if (!inited) {
      std::fprintf(stderr, "soui-preview: cannot read the resources\n");
      provider->Release();
      return 1;
    }
    std::string type, name;
    // The UI definition is passed on only if the provider has it. Otherwise AddResProvider would
    // report it missing, and --check would fail for resources that simply have none.
    const bool hasUidef = SplitResName(uidef, &type, &name) && provider->HasResource(type, name);
    app.AddResProvider(provider, hasUidef ? Utf8ToWide(uidef).c_str() : L"");
    provider->Release();

    pugi::xml_document doc;
    if (!app.LoadXmlByRef(doc, layout)) {
      std::fprintf(stderr, "soui-preview: no layout %s\n", layout.c_str());
      return 1;
    }
    QImage image;
    {
      // A document whose root element is SOUI describes a whole window and is loaded by name.
      // Other roots are fragments that need the wrapper below.
      const bool isHost = std::strcmp(doc.document_element().name(), "SOUI") == 0;
      PreviewHost host(isHost ? Utf8ToWide(layout).c_str() : nullptr);
      if (!isHost) {
        // An included layout: shown inside a root window of the requested size.
        pugi::xml_document wrapper;
        pugi::xml_node soui = wrapper.append_child("SOUI");
        soui.append_attribute("width") = width;
        soui.append_attribute("height") = height;
        pugi::xml_node root = soui.append_child("root");
        root.append_attribute("colorBkgnd") = "#ffffff";
        pugi::xml_node inc = root.append_child("include");
        inc.append_attribute("src") = layout.c_str();
        host.SetLayoutNode(soui);
      }
      // --size reaches only an included layout; a whole-window layout is created with zero for
      // both sides.
      if (!host.Create(nullptr, 0, 0, isHost ? 0 : width, isHost ? 0 : height)) {
        std::fprintf(stderr, "soui-preview: the layout does not build\n");
        return 1;
      }
      host.ShowWindow(SW_SHOWNORMAL);
      // Lets Qt deliver the events that showing the window has queued, before the picture is
      // taken. Grab must also come before DestroyWindow.
      QCoreApplication::processEvents();
      image = host.Grab();
      host.DestroyWindow();
    }
    if (image.isNull() || !image.save(QString::fromStdString(out), "PNG")) {
      std::fprintf(stderr, "soui-preview: cannot write %s\n", out.c_str());
      status = 1;
    }
    // With --check, a single report collected while loading gives exit code 1, even though the PNG
    // has been written.
    if (check && !app.LayoutWarnings().empty()) status = 1;
    if (lib) {
      // The provider is gone with the application; the module may go now.
    }
  }
  return status;
}
