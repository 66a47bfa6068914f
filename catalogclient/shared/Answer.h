// What a service sent back for one call: status line, headers and body, capped at the ceiling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "tessaly/BuildSettings.h"

namespace webclient {

// Each thread's answers reuse one buffer of the thread's own, so that receiving allocates
// nothing once a thread has had its first large answer. Calls on one thread never overlap;
// an answer made while another of the same thread is alive gets a buffer of its own.
class Answer {
 public:
  // The build's ceiling: a piece that would bring the answer to this many bytes is dropped, so
  // at most one byte less is kept, and the buffer never grows beyond it.
  static constexpr std::size_t kDefaultCeiling = static_cast<std::size_t>(tessaly::settings::kAnswerCeiling);
  // A thread's buffer that an answer grew beyond this is given back when the answer ends.
  static constexpr std::size_t kKeptCapacity = 1'048'576;

  explicit Answer(std::size_t ceiling = kDefaultCeiling);
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // Keeps the piece when it fits. Once one is dropped the answer is cut and keeps nothing more:
  // a later, smaller piece would join its end to a start it does not belong to. The transfer
  // goes on either way.
  void Append(const char* data, std::size_t length);
  void Clear() {
    bytes_->clear();
    cut_ = false;
  }
  // Empty again, for a request whose settings give this ceiling.
  void Restart(std::size_t ceiling) {
    Clear();
    ceiling_ = ceiling;
  }

  // The kept bytes up to the first zero byte, as the readers take them; empty for a cut answer,
  // which readers then treat like any answer that does not parse.
  std::string_view Text() const;
  std::size_t size() const { return bytes_->size(); }
  std::size_t capacity() const { return bytes_->capacity(); }
  std::size_t ceiling() const { return ceiling_; }
  bool Cut() const { return cut_; }

  // libcurl write callback; userdata is the Answer.
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata);

 private:
  std::string own_;
  std::string* bytes_;  // the thread's buffer or own_
  std::size_t ceiling_;
  bool borrowed_ = false;
  bool cut_ = false;
};

}  // namespace webclient
