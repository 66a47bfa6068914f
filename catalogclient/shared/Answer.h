// What a service sent back for one call: status line, headers and body, capped at the ceiling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace webclient {

// Each thread's answers reuse one buffer of the thread's own, so that receiving allocates
// nothing once a thread has had its first large answer. Calls on one thread never overlap;
// an answer made while another of the same thread is alive gets a buffer of its own.
class Answer {
 public:
  Answer();
  ~Answer();
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

  // A piece that would bring the answer to this many bytes is dropped, so at most one byte
  // less is kept.
  static constexpr std::size_t kCeiling = 1'048'576;

  // Keeps the piece when it fits, drops it otherwise; the transfer goes on either way.
  void Append(const char* data, std::size_t length);
  void Clear() { bytes_->clear(); }

  // The kept bytes up to the first zero byte, as the readers take them.
  std::string_view Text() const;
  std::size_t size() const { return bytes_->size(); }

  // libcurl write callback; userdata is the Answer.
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata);

 private:
  std::string own_;
  std::string* bytes_;  // the thread's buffer or own_
  bool borrowed_ = false;
};

}  // namespace webclient
