// Throw-away certificates for trust tests: roots, intermediates and signers with chosen faults.
#pragma once

#include <filesystem>
#include <string>

#include "platform/trust/OpenSslHandles.h"
#include "platform/trust/PackageSigning.h"

namespace tessaly::platform::testing {

struct CertOptions {
  std::string name;
  bool ca = false;
  int validFromDays = -1;  // relative to now
  int validToDays = 30;
  std::string extendedUsage = "codeSigning";  // empty: no extension
  std::string keyUsage = "critical,digitalSignature";
};

struct Identity {
  ossl::Cert cert;
  ossl::Key key;
  std::filesystem::path certFile;
  std::filesystem::path keyFile;

  SigningFiles Signer() const { return {certFile, keyFile, {}}; }
};

// Issues a certificate; self-signed when issuer is null. PEM files land in dir as name.pem and
// name-key.pem. Aborts the test binary on any OpenSSL failure: fixtures must not half-work.
Identity Issue(const std::filesystem::path& dir, const CertOptions& options, const Identity* issuer);

}  // namespace tessaly::platform::testing
