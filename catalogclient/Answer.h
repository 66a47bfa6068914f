// What a service sent back for one call: status line, headers and body, capped at the ceiling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessnet {

class Answer {
 public:
  // A piece that would bring the answer to this many bytes is dropped, so at most one byte
  // less is kept.
  static constexpr std::size_t kCeiling = 1'048'576;

  // Keeps the piece when it fits, drops it otherwise; the transfer goes on either way.
  void Append(const char* data, std::size_t length);
  void Clear() { bytes_.clear(); }

  // The kept bytes up to the first zero byte, as the readers take them.
  std::string_view Text() const;
  std::size_t size() const { return bytes_.size(); }

  // libcurl write callback; userdata is the Answer.
  static std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata);

 private:
  std::string bytes_;
};

}  // namespace tessnet
