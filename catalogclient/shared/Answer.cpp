#include "catalogclient/shared/Answer.h"

#include <algorithm>
#include <cstring>

namespace webclient {
namespace {

struct ThreadBuffer {
  std::string bytes;
  bool inUse = false;
};

thread_local ThreadBuffer tThreadBuffer;

}  // namespace

Answer::Answer(std::size_t ceiling) : bytes_(&own_), ceiling_(ceiling) {
  if (!tThreadBuffer.inUse) {
    tThreadBuffer.inUse = true;
    tThreadBuffer.bytes.clear();
    bytes_ = &tThreadBuffer.bytes;
    borrowed_ = true;
  }
}

Answer::~Answer() {
  if (!borrowed_) return;
  // A large catalog's answer is not held for the thread's life.
  if (tThreadBuffer.bytes.capacity() > kKeptCapacity) std::string().swap(tThreadBuffer.bytes);
  tThreadBuffer.inUse = false;
}

void Answer::Append(const char* data, std::size_t length) {
  if (cut_) return;
  const std::size_t size = bytes_->size();
  if (size >= ceiling_ || length >= ceiling_ - size) {
    cut_ = true;
    return;
  }
  // Grown by doubling as a string grows, but never past the most the answer may keep: a
  // string's own growth may double beyond what is asked for, a new one takes what it is given.
  if (size + length > bytes_->capacity()) {
    std::string grown;
    grown.reserve(std::min(ceiling_ - 1, std::max(size + length, 2 * bytes_->capacity())));
    grown.append(*bytes_);
    bytes_->swap(grown);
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
