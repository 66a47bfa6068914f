// Resource providers: a module's compiled table, or a folder laid out like the CMake input.
#pragma once

#include <QByteArray>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/soui/ResTable.h"
#include "toolkit/soui/SRender.h"
#include "toolkit/soui/Win32Types.h"

namespace SOUI {

enum BUILTIN_RESTYPE { RES_PE = 0, RES_FILE = 1 };

struct IResProvider : IObjRef {
  // RES_PE: wParam is the module handle (HINSTANCE). RES_FILE: wParam points to a
  // std::filesystem::path of the folder, lParam optionally to the path of an index file.
  // False when the module has no table or the folder cannot be read.
  [[nodiscard]] virtual BOOL Init(WPARAM wParam, LPARAM lParam) = 0;
  virtual bool HasResource(const std::string& type, const std::string& name) = 0;
  // The bytes, or false when there is no such resource.
  [[nodiscard]] virtual bool GetRawBuffer(const std::string& type, const std::string& name,
                                          QByteArray* out) = 0;
  virtual std::vector<std::pair<std::string, std::string>> List() = 0;
};

// False for an unknown type.
[[nodiscard]] BOOL CreateResProvider(BUILTIN_RESTYPE type, IObjRef** out);

// The program's own module, for the provider of its resources.
HINSTANCE GetProgramInstance();
// A file beside the running program (component modules are looked up there).
std::filesystem::path ModulePath(const std::string& fileName);
// Splits "TYPE:NAME" (the type may hold dots); false when there is no ':'.
bool SplitResName(const std::string& full, std::string* type, std::string* name);

// Loads component modules by file name from the program's folder and calls their
// SCreateInstance. One slot per file name; the module stays loaded until the loader goes.
class SComponentLoader {
 public:
  enum class Result { Ok, NoModule, NoEntry, EntryFailed };
  SComponentLoader() = default;
  explicit SComponentLoader(std::filesystem::path folder) : folder_(std::move(folder)) {}
  ~SComponentLoader();
  SComponentLoader(const SComponentLoader&) = delete;
  SComponentLoader& operator=(const SComponentLoader&) = delete;
  [[nodiscard]] Result CreateInstance(const std::string& fileName, IObjRef** out);
  const std::string& LastError() const { return error_; }

 private:
  struct Slot {
    void* module = nullptr;
    FunSCreateInstance entry = nullptr;
  };
  std::filesystem::path folder_;
  std::map<std::string, Slot> slots_;
  std::string error_;
};

}  // namespace SOUI
