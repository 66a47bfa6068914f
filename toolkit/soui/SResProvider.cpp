/*
 * Looks up resources by type and name, either in a table compiled into a module or among the files
 * of a folder, and loads component modules with dlopen. Both providers answer from a map that Init
 * fills, so Init has to succeed before any lookup finds something. The table provider hands out
 * views of the module's memory, while the folder provider opens the file again at each request.
 * The component loader keeps every opened module and its entry point in a slot, so a second
 * instance from the same file goes straight to the entry.
 */
#include "toolkit/soui/SResProvider.h"

#include <dlfcn.h>

#include <QFile>

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/Paths.h"
#include "toolkit/soui/SSkin.h"

namespace SOUI {
namespace {

// A single resource larger than this is refused by the folder provider.
constexpr uintmax_t kMaxResourceBytes = 64u * 1024u * 1024u;

// Folding the case here makes lookups ignore it: "png" and "Logo" give "PNG:LOGO". The cast to
// unsigned char is needed because toupper is undefined for negative values, which UTF-8 bytes can
// be.
std::string Key(const std::string& type, const std::string& name) {
  std::string k = type + ":" + name;
  for (char& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

class SResProviderPE final : public TObjRefImpl<IResProvider> {
 public:
  BOOL Init(WPARAM wParam, LPARAM /*lParam*/) override {
    void* module = reinterpret_cast<void*>(wParam);
    if (module == nullptr) return FALSE;
    dlerror();
    auto fn = reinterpret_cast<const ResTable* (*)()>(dlsym(module, "SouiResourceTable"));
    if (fn == nullptr) return FALSE;
    const ResTable* table = fn();
    if (table == nullptr) return FALSE;
    for (size_t i = 0; i < table->count; ++i) {
      const ResEntry& e = table->entries[i];
      // The map points into the module's own table, so the module must stay loaded as long as this
      // provider is used. Of two entries with the same key the later one wins.
      index_[Key(e.type, e.name)] = &e;
    }
    return TRUE;
  }
  bool HasResource(const std::string& type, const std::string& name) override {
    return index_.count(Key(type, name)) != 0;
  }
  bool GetRawBuffer(const std::string& type, const std::string& name, QByteArray* out) override {
    auto it = index_.find(Key(type, name));
    if (it == index_.end()) return false;
    // Read in place, not copied: the table lives in the module's read-only data for as long as
    // the module is loaded.
    *out = QByteArray::fromRawData(reinterpret_cast<const char*>(it->second->data),
                                   static_cast<qsizetype>(it->second->size));
    return true;
  }
  std::vector<std::pair<std::string, std::string>> List() override {
    std::vector<std::pair<std::string, std::string>> all;
    // Gives the spelling of the source, not the upper-cased key.
    for (const auto& [k, e] : index_) all.emplace_back(e->type, e->name);
    return all;
  }

 private:
  std::map<std::string, const ResEntry*> index_;
};

// Reads a folder the way soui_add_resources does.
class SResProviderFiles final : public TObjRefImpl<IResProvider> {
 public:
  BOOL Init(WPARAM wParam, LPARAM lParam) override {
    namespace fs = std::filesystem;
    const auto* folder = reinterpret_cast<const fs::path*>(wParam);
    const auto* index = reinterpret_cast<const fs::path*>(lParam);
    if (folder == nullptr && index == nullptr) return FALSE;
    // Without a folder, the paths in the index count from the directory the index lies in.
    fs::path base = folder ? *folder : index->parent_path();
    std::error_code ec;
    if (index != nullptr) {
      std::ifstream in(*index);
      if (!in) return FALSE;
      std::string line;
      while (std::getline(in, line)) {
        // A '#' cuts off the rest of the line, and a line left blank is skipped. "PNG logo
        // img/logo.png # main" registers PNG:LOGO at base/img/logo.png. Words end at whitespace,
        // so a path cannot contain any; a line with only one or two words fails the whole Init.
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string type, name, path;
        if (!(words >> type)) continue;
        if (!(words >> name >> path)) return FALSE;
        files_[Key(type, name)] = {type, name, base / path};
      }
      return TRUE;
    }
    if (!fs::is_directory(base, ec)) return FALSE;
    // Exactly one level is read: the directory's name is the type and the file's stem the name.
    // PNG/logo.png and PNG/logo.jpg therefore share a key, and the one visited last stays.
    for (const auto& dir : fs::directory_iterator(base, ec)) {
      if (!dir.is_directory(ec)) continue;
      const std::string type = dir.path().filename().string();
      for (const auto& f : fs::directory_iterator(dir.path(), ec)) {
        if (!f.is_regular_file(ec)) continue;
        const std::string name = f.path().stem().string();
        files_[Key(type, name)] = {type, name, f.path()};
      }
    }
    return TRUE;
  }
  bool HasResource(const std::string& type, const std::string& name) override {
    return files_.count(Key(type, name)) != 0;
  }
  bool GetRawBuffer(const std::string& type, const std::string& name, QByteArray* out) override {
    auto it = files_.find(Key(type, name));
    if (it == files_.end()) return false;
    std::error_code ec;
    // The size is asked before reading, so an oversized file is never loaded; the error code also
    // catches a file removed since Init.
    const auto size = std::filesystem::file_size(it->second.path, ec);
    if (ec || size > kMaxResourceBytes) return false;
    QFile f(QString::fromStdString(it->second.path.string()));
    if (!f.open(QIODevice::ReadOnly)) return false;
    *out = f.readAll();
    return true;
  }
  std::vector<std::pair<std::string, std::string>> List() override {
    std::vector<std::pair<std::string, std::string>> all;
    for (const auto& [k, e] : files_) all.emplace_back(e.type, e.name);
    return all;
  }

 private:
  struct Entry {
    std::string type, name;
    std::filesystem::path path;
  };
  std::map<std::string, Entry> files_;
};

}  // namespace

BOOL CreateResProvider(BUILTIN_RESTYPE type, IObjRef** out) {
  if (out == nullptr) return FALSE;
  *out = nullptr;
  // The new object starts with a count of one, which belongs to the caller, who still has to call
  // Init.
  switch (type) {
    case RES_PE:
      *out = new SResProviderPE();
      return TRUE;
    case RES_FILE:
      *out = new SResProviderFiles();
      return TRUE;
  }
  return FALSE;
}

HINSTANCE GetProgramInstance() {
  // The global scope starts with the program itself; the handle stays valid for the process.
  static void* self = dlopen(nullptr, RTLD_NOW);
  return self;
}

std::filesystem::path ModulePath(const std::string& fileName) {
  return tessaly::platform::ExecutablePath().parent_path() / fileName;
}

bool SplitResName(const std::string& full, std::string* type, std::string* name) {
  // Only the first colon splits: "A:b:c" gives "A" and "b:c". An empty type or name is refused,
  // and then neither output is written.
  const size_t colon = full.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= full.size()) return false;
  *type = full.substr(0, colon);
  *name = full.substr(colon + 1);
  return true;
}

// Closing may unload the code of objects these modules created, so those must be released before
// the loader goes.
SComponentLoader::~SComponentLoader() {
  for (auto& [name, slot] : slots_)
    if (slot.module) dlclose(slot.module);
}

SComponentLoader::Result SComponentLoader::CreateInstance(const std::string& fileName, IObjRef** out) {
  *out = nullptr;
  Slot& slot = slots_[fileName];
  // A null entry means the slot was just made. Each failure below erases it, so the next call
  // tries the load afresh.
  if (slot.entry == nullptr) {
    const std::filesystem::path full = fileName.find('/') != std::string::npos
                                           ? std::filesystem::path(fileName)
                                           : (folder_.empty() ? ModulePath(fileName) : folder_ / fileName);
    // RTLD_NOW resolves the module's functions here, so a missing one shows up as NoModule instead
    // of failing at its first call.
    void* module = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      error_ = why ? why : "dlopen failed";
      slots_.erase(fileName);
      return Result::NoModule;
    }
    auto entry = reinterpret_cast<FunSCreateInstance>(dlsym(module, "SCreateInstance"));
    if (entry == nullptr) {
      error_ = "no SCreateInstance in " + full.string();
      dlclose(module);
      slots_.erase(fileName);
      return Result::NoEntry;
    }
    slot.module = module;
    slot.entry = entry;
  }
  // A module that reports success but leaves no object counts as failed too. Its slot stays, and
  // the next call runs the entry again.
  if (!slot.entry(out) || *out == nullptr) {
    error_ = "SCreateInstance of " + fileName + " failed";
    return Result::EntryFailed;
  }
  return Result::Ok;
}

}  // namespace SOUI
