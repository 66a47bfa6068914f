#include "catalogclient/shared/Answer.h"

#include <cstring>

namespace webclient {
namespace {

struct ThreadBuffer {
  std::string bytes;
  bool inUse = false;
};

thread_local ThreadBuffer tThreadBuffer;

}  // namespace

Answer::Answer() : bytes_(&own_) {
  if (!tThreadBuffer.inUse) {
    tThreadBuffer.inUse = true;
    tThreadBuffer.bytes.clear();
    bytes_ = &tThreadBuffer.bytes;
    borrowed_ = true;
  }
}

Answer::~Answer() {
  if (borrowed_) tThreadBuffer.inUse = false;
}

void Answer::Append(const char* data, std::size_t length) {
  if (cut_) return;
  if (length >= kCeiling - bytes_->size()) {
    cut_ = true;
    return;
  }
  bytes_->append(data, length);
}

std::string_view Answer::Text() const {
  if (cut_) return {};
  const std::size_t end = std::strlen(bytes_->c_str());
  return std::string_view(bytes_->data(), end);
}

std::size_t Answer::Collect(char* data, std::size_t size, std::size_t count, void* userdata) {
  const std::size_t length = size * count;
  if (userdata != nullptr && data != nullptr) static_cast<Answer*>(userdata)->Append(data, length);
  return length;
}

}  // namespace webclient
