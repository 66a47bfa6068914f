/*
 * Signs a package by copying it and appending a detached CMS signature, the signature's length and
 * the closing marker that CheckPackageTrust looks for. SignPackage first has DetachedSignature
 * load the certificate, key and optional chain and sign the input, then lets WriteSigned build the
 * complete result in a temporary file, which a rename finally puts in place. A failed step gives a
 * false or empty result and a text in the shared error argument, and the later steps do not run.
 */
#include "platform/trust/PackageSigning.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <vector>

#include "platform/trust/OpenSslHandles.h"
#include "platform/trust/PackageTrust.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// Takes the oldest queued OpenSSL error as the reason and drops the rest, so a later failure does
// not report a leftover of this one.
std::string OpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

ossl::Bio OpenRead(const fs::path& path) { return ossl::Bio(BIO_new_file(path.c_str(), "rb")); }

// The DER signature over `in`, or an empty vector with `error` set.
std::vector<unsigned char> DetachedSignature(const SigningFiles& signer, const fs::path& in, std::string& error) {
  ossl::Bio certFile = OpenRead(signer.certificate);
  ossl::Cert cert(certFile ? PEM_read_bio_X509(certFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!cert) {
    error = "cannot read the certificate " + signer.certificate.string() + ": " + OpenSslReason();
    return {};
  }
  ossl::Bio keyFile = OpenRead(signer.key);
  ossl::Key key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    error = "cannot read the key " + signer.key.string() + ": " + OpenSslReason();
    return {};
  }
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    error = "the key does not belong to the certificate";
    return {};
  }
  ossl::Certs chain(sk_X509_new_null());
  if (!signer.chain.empty()) {
    ossl::Bio chainFile = OpenRead(signer.chain);
    if (!chainFile) {
      error = "cannot read the chain " + signer.chain.string();
      return {};
    }
    while (X509* extra = PEM_read_bio_X509(chainFile.get(), nullptr, nullptr, nullptr)) sk_X509_push(chain.get(), extra);
    ERR_clear_error();  // the end of the file reads as an error
  }
  ossl::Bio payload = OpenRead(in);
  if (!payload) {
    error = "cannot read " + in.string();
    return {};
  }
  // CMS_DETACHED keeps the payload out of the signature and CMS_BINARY stops OpenSSL from
  // converting line endings; the checker verifies with CMS_BINARY too, so both sides digest the
  // same bytes.
  ossl::Cms cms(CMS_sign(cert.get(), key.get(), chain.get(), payload.get(), CMS_DETACHED | CMS_BINARY));
  ossl::Bio der(BIO_new(BIO_s_mem()));
  if (!cms || !der || i2d_CMS_bio(der.get(), cms.get()) != 1) {
    error = "signing failed: " + OpenSslReason();
    return {};
  }
  char* bytes = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied into the returned vector
  // before der is freed.
  const long length = BIO_get_mem_data(der.get(), &bytes);
  if (length <= 0 || static_cast<std::size_t>(length) > kMaxSignatureBytes) {
    error = "the signature does not fit the trailer";
    return {};
  }
  return {bytes, bytes + length};
}

bool WriteSigned(const fs::path& in, const fs::path& temp, const std::vector<unsigned char>& signature,
                 std::string& error) {
  std::error_code ec;
  fs::copy_file(in, temp, fs::copy_options::overwrite_existing, ec);
  if (ec) {
    error = "cannot copy " + in.string() + ": " + ec.message();
    return false;
  }
  std::ofstream out(temp, std::ios::binary | std::ios::app);
  const auto length = static_cast<std::uint32_t>(signature.size());
  // Most significant byte first, as ParseTrailer reads it: a length of 1500 (0x5DC) becomes 00 00
  // 05 DC.
  const std::array<char, 4> lengthBytes{static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                                        static_cast<char>(length >> 8), static_cast<char>(length)};
  out.write(reinterpret_cast<const char*>(signature.data()), static_cast<std::streamsize>(signature.size()));
  out.write(lengthBytes.data(), lengthBytes.size());
  out.write(kSignatureMarker.data(), static_cast<std::streamsize>(kSignatureMarker.size()));
  // Closing flushes the stream, so the check below also catches a write that fails only now, such
  // as on a full disk.
  out.close();
  if (!out) {
    error = "cannot write " + temp.string();
    return false;
  }
  return true;
}

}  // namespace

bool SignPackage(const SigningFiles& signer, const fs::path& in, const fs::path& out, std::string& error) {
  const std::vector<unsigned char> signature = DetachedSignature(signer, in, error);
  if (signature.empty()) return false;
  // Same directory as the target, so the rename stays within one file system and replaces it in
  // one step; the process id keeps two signing processes apart.
  const fs::path temp = fs::path(out).concat(".signing-" + std::to_string(getpid()));
  if (!WriteSigned(in, temp, signature, error)) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  std::error_code ec;
  fs::rename(temp, out, ec);
  if (ec) {
    error = "cannot rename into " + out.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace tessaly::platform
