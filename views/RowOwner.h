// What the rows, the detail page and the category column ask of the main window, which
// implements it. The views never reach the engine or the services themselves.
#pragma once

#include <string>

namespace tessaly {

class IAppRowOwner {
 public:
  virtual ~IAppRowOwner() = default;
  // Row requests, each with the row's (homeCategory, category, id).
  virtual bool Install(int homeCategory, int category, const std::string& id) = 0;
  virtual bool Retry(int homeCategory, int category, const std::string& id) = 0;
  virtual bool Pause(int homeCategory, int category, const std::string& id) = 0;
  virtual bool Continue(int homeCategory, int category, const std::string& id) = 0;
  virtual bool Cancel(int homeCategory, int category, const std::string& id) = 0;
  virtual bool OpenDetails(int homeCategory, int category, const std::string& id) = 0;
  // The category column's click: show page `index` on a later tick of the UI pump.
  virtual bool RequestPage(int index) = 0;
};

}  // namespace tessaly
