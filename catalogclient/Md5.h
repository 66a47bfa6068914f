// MD5 (RFC 1321), used only to turn the machine address into the machine token.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessnet {

class CMd5A {
 public:
  // One computation's state; the object itself holds none between calls.
  struct Context {
    std::uint32_t state[4];
    std::uint32_t count[2];  // bit count, low word first
    unsigned char buffer[64];
  };

  CMd5A() = default;
  virtual ~CMd5A() = default;

  void Init(Context& context) const;
  void Update(Context& context, const unsigned char* data, std::size_t length) const;
  // Writes the 16-byte digest and wipes the context.
  void Final(unsigned char digest[16], Context& context) const;

  // The digest of the text's bytes as 32 lowercase hex digits.
  std::string MDString(std::string_view text) const;

 private:
  void Transform(std::uint32_t state[4], const unsigned char block[64]) const;
};

}  // namespace tessnet
