// Code signature check of downloaded packages: a detached CMS signature appended to the file.
// Layout: payload, DER signature, its length (4 bytes big-endian), "~Tessaly signature appended~\n".
#pragma once

#include <filesystem>
#include <string>

namespace tessaly::platform {

enum class TrustResult {
  Trusted,
  NotSigned,     // no marker, or a trailer that does not fit the file
  BadSignature,  // the signature does not parse or does not match the payload
  Untrusted,     // signer unknown, expired, or not valid for code signing
  Unreadable,    // the file or the trust store could not be read
};

// Checks the package against the PEM roots in trustStore.
TrustResult CheckPackageTrust(const std::filesystem::path& package, const std::filesystem::path& trustStore);

}  // namespace tessaly::platform
