// One application in one list of the catalog store, and the states it moves through.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tessaly {

// The single state table of an application; rows, engine and tests all read it from here.
enum class AppState : std::int32_t {
  Idle = 0,            // nothing started (every record after loading)
  WaitDownload = 1,    // queued for download
  Downloading = 2,     // transferring; `paused` tells whether it is paused
  Downloaded = 3,      // complete; waits in the install queue
  WaitInstall = 4,     // accepted by the install queue
  Installing = 5,      // installer running
  Installed = 6,       // installer finished
  DownloadFailed = 7,  // failed transfer, or a package that failed its trust check
  InstallFailed = 8,   // the installer did not succeed (non-zero exit, signal, not started, refused, time limit, cancel)
  Cancelled = 9,       // cancelled by the user
  Updatable = 10,      // installed by us at an older version than the catalog's
};

// States 1 to 5: work is under way.
constexpr bool IsBusyState(std::int32_t state) { return state >= 1 && state <= 5; }

// The catalog's texts of one application, fixed once the record is loaded. Wide texts are for
// display; narrow texts are the catalog's, in the system's narrow code page.
struct AppTexts {
  std::wstring name;
  std::wstring info;
  std::wstring des;
  std::wstring version;
  std::wstring sizeText;      // e.g. 4.8Mb
  std::wstring updated_at;
  std::wstring packageFile;   // local installer file
  std::wstring iconFile;
  std::array<std::wstring, 3> imgFiles;
  std::string url;
  std::string icon;
  std::array<std::string, 3> imgs;
  std::string path;           // install-path argument of the installer
  std::string args;           // installer arguments
  std::string id;             // the application key
};

// A plain value: every read hands out a copy. All copies of a record share one block of texts,
// read through ->, so a copy costs a few numbers; the fields below belong to each copy.
struct AppInstallItem {
  std::wstring progressText;      // "0" after loading, later e.g. 37%
  std::int32_t category = 0;      // the list this copy lives in, 0 to 20
  std::int32_t homeCategory = 0;  // the application's list apart from list 0; -1 for none
  std::int32_t progress = 0;
  std::int32_t state = static_cast<std::int32_t>(AppState::Idle);
  std::int64_t sizeBytes = 0;
  std::wstring reasonText;        // why the last download or install failed, in a few words (网络错误, 退出码 3 …)
  std::wstring installedVersion;  // the version we recorded installing; empty when none
  bool paused = false;
  bool checked = false;
  bool hovered = false;

  const AppTexts* operator->() const { return texts_ ? texts_.get() : &EmptyTexts(); }

  // Where a loader or a test writes the texts: this copy gets a block of its own first, so no
  // other copy sees the change.
  AppTexts& EditTexts() {
    if (!texts_) {
      texts_ = std::make_shared<AppTexts>();
    } else if (texts_.use_count() > 1) {
      texts_ = std::make_shared<AppTexts>(*texts_);
    }
    return *texts_;
  }

  // True when both copies read the very same block, so their texts are equal without looking.
  bool SharesTexts(const AppInstallItem& other) const { return texts_ == other.texts_; }

 private:
  static const AppTexts& EmptyTexts() {
    static const AppTexts empty;
    return empty;
  }

  // Never written while shared: EditTexts writes only a block no other copy holds.
  std::shared_ptr<AppTexts> texts_;
};

}  // namespace tessaly
