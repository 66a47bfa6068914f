// What every request of a client library needs besides its address, and the one place each
// library keeps its settings. Each library has its own store; nothing here is shared between
// them at run time.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>

#include "tessaly/BuildSettings.h"

namespace webclient {

struct RequestSettings {
  std::string caBundle;  // empty: the system's bundle
  long connectTimeoutMs = 5000;
  // A transfer slower than lowSpeedBytes per second for lowSpeedSeconds is abandoned, so a
  // peer that trickles a few bytes at a time cannot hold a call open.
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 10;
  // The most an answer keeps, in bytes (see Answer).
  std::size_t answerCeiling = static_cast<std::size_t>(tessaly::settings::kAnswerCeiling);
  // Overall limits, connecting included; a worker that the window abandons at close runs to them.
  // Answers with a body (the list, images) may take a 1 MiB answer at about 20 KB/s.
  long answerTimeoutMs = 60000;
  // The probe only waits for a status line and headers.
  long probeTimeoutMs = 10000;
  // Posts carry small bodies both ways, and libcurl averages the upload into its speed for a
  // few seconds, which delays the low-speed abort.
  long postTimeoutMs = 10000;
};

// A library's settings: copied out whole by each call, replaced whole by tests.
template <typename Settings>
class SettingsStore {
 public:
  explicit SettingsStore(Settings settings) : settings_(std::move(settings)) {}
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  Settings Copy() const {
    std::lock_guard<std::mutex> hold(lock_);
    return settings_;
  }
  void Replace(Settings settings) {
    std::lock_guard<std::mutex> hold(lock_);
    settings_ = std::move(settings);
  }

 private:
  // Guards settings_; taken alone, only to copy or replace it.
  mutable std::mutex lock_;
  Settings settings_;
};

}  // namespace webclient
