// Appending the package signature; used by tessaly-sign and by test fixtures, never by the program.
#pragma once

#include <filesystem>
#include <string>

namespace tessaly::platform {

struct SigningFiles {
  std::filesystem::path certificate;  // PEM: the signer's certificate
  std::filesystem::path key;          // PEM: its private key
  std::filesystem::path chain;        // PEM: intermediates to embed; empty for none
};

// Writes `out` as `in` followed by the signature trailer; `out` may be `in`. The output is
// written beside `out` and renamed into place, so a failed signing leaves `out` as it was.
// False with a reason in `error` when a file cannot be read or written or the key does not fit.
[[nodiscard]] bool SignPackage(const SigningFiles& signer, const std::filesystem::path& in,
                               const std::filesystem::path& out, std::string& error);

}  // namespace tessaly::platform
