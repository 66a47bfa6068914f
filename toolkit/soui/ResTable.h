// A module's compiled resource table: (type, name) to bytes. Written by soui_add_resources.
#pragma once

#include <cstddef>

namespace SOUI {

struct ResEntry {
  const char* type;  // upper case, e.g. "LAYOUT", "IMG.MAIN"
  const char* name;  // upper case, e.g. "XML_MAINWND"
  const unsigned char* data;
  size_t size;
};

struct ResTable {
  size_t count;
  const ResEntry* entries;
};

}  // namespace SOUI

// Each module with resources exports this one symbol; SResProviderPE finds it with dlsym.
extern "C" const SOUI::ResTable* SouiResourceTable();
