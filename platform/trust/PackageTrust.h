// Code signature check of downloaded packages: a detached CMS signature appended to the file.
// Layout: payload, DER signature, its length (4 bytes big-endian), "~Tessaly signature appended~\n".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::platform {

enum class TrustResult {
  Trusted,
  NotSigned,     // no marker, or a trailer that does not fit the file
  BadSignature,  // the signature does not parse or does not match the payload
  Untrusted,     // signer unknown, expired, or not valid for code signing
  Unreadable,    // the file or the trust store could not be read
};

inline constexpr std::string_view kSignatureMarker = "~Tessaly signature appended~\n";
// A signature holds a few certificates; anything larger is not ours.
inline constexpr std::size_t kMaxSignatureBytes = 1 << 20;

// Checks the package against the PEM roots in trustStore. Only Trusted means the package may run.
[[nodiscard]] TrustResult CheckPackageTrust(const std::filesystem::path& package,
                                            const std::filesystem::path& trustStore);

// "trusted", "not-signed", "bad-signature", "untrusted", "unreadable".
std::string_view TrustResultName(TrustResult result);

}  // namespace tessaly::platform
