// main() for test programs that run under a GBK locale. The locale is built with localedef
// into a folder of its own before anything reads the code page (which is read only once);
// tests skip themselves when it could not be made.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Process.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path locales = fs::temp_directory_path() / ("tessaly-gbk-" + std::to_string(getpid()));
  fs::create_directories(locales);
  auto localedef = tessaly::platform::ProcessGroupChild::StartShell(
      "localedef -i zh_CN -f GBK " + tessaly::platform::ShellQuote((locales / "zh_CN.GBK").string()) +
      " >/dev/null 2>&1");
  if (localedef && localedef->Wait() == 0) {
    setenv("LOCPATH", locales.c_str(), 1);
    setenv("LC_ALL", "zh_CN.GBK", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(locales, ec);
  return rc;
}

// glibc's newlocale never frees the search list it builds from LOCPATH (with __argz_add_sep,
// the one frame the fast unwinder sees there); only these programs set LOCPATH.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:__argz_add_sep\n";
}
