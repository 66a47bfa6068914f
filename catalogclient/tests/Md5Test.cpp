/*
 * Checks the hex digests of CMd5A in two ways: against fixed pairs of text and digest, and against
 * OpenSSL's MD5 over generated texts whose lengths straddle the padding and block edges. PeerMd5
 * supplies the reference for the second way. There each text is hashed once whole through MDString
 * and once through Init, repeated Update and Final on a Context the caller holds, and both must
 * give the same hex.
 */
#include "catalogclient/Md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

namespace tessnet {
namespace {

std::string PeerMd5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char byte[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits and the terminating zero fill the three bytes exactly; %02x keeps the leading
    // zero of bytes below 16.
    std::snprintf(byte, sizeof(byte), "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

TEST(Md5, RfcTestSuite) {
  const struct {
    const char* text;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  const CMd5A md5;
  for (const auto& c : cases) EXPECT_EQ(md5.MDString(c.text), c.digest) << '"' << c.text << '"';
}

// Padding and block edges: lengths around 56 and 64 bytes, fed whole and in uneven pieces.
TEST(Md5, MatchesPeerAcrossBlockEdgesAndPieces) {
  const CMd5A md5;
  for (std::size_t length : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    std::string text;
    // The codes run from 33 to 122, printable and never zero. The pattern repeats only after 90
    // characters, so neighbouring 64-byte blocks differ and a swapped or repeated block would
    // change the digest.
    for (std::size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('!' + (i * 7) % 90));
    const std::string expected = PeerMd5(text);
    EXPECT_EQ(md5.MDString(text), expected) << length;

    CMd5A::Context context;
    md5.Init(context);
    // Pieces run 1, 4, 13, 40, 50, 9 and so on. For 65 bytes, the first four cover 58 and the last
    // is cut to 7.
    for (std::size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 3 % 71 + 1) {
      const std::size_t n = std::min(piece, text.size() - at);
      md5.Update(context, reinterpret_cast<const unsigned char*>(text.data() + at), n);
    }
    unsigned char digest[16];
    md5.Final(digest, context);
    std::string hex;
    char byte[3];
    for (unsigned char b : digest) {
      std::snprintf(byte, sizeof(byte), "%02x", b);
      hex += byte;
    }
    EXPECT_EQ(hex, expected) << "in pieces, " << length;
  }
}

}  // namespace
}  // namespace tessnet
