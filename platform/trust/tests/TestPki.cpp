/*
 * Issues elliptic-curve certificates for the trust tests and writes each certificate and its key
 * as PEM files. Issue fills in an X.509 structure step by step, adds the extensions the options
 * ask for, signs with the issuer's key or its own, and returns the handles, so one identity can in
 * turn issue the next. The order matters: names and public key are set before the extensions, and
 * signing comes last because it covers all of them.
 */
#include "platform/trust/tests/TestPki.h"

#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace tessaly::platform::testing {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test pki: %s failed\n", what);
    std::abort();
  }
}

void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // The subject is needed for the key identifier, whose "hash" value is computed from the
  // certificate's public key.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Require(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  // X509_add_ext stores a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
}

void WritePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Require(f != nullptr, "open pem");
  // Callers pass either a certificate or a key; the key is written without encryption.
  Require(cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write pem");
  std::fclose(f);
}

}  // namespace

Identity Issue(const std::filesystem::path& dir, const CertOptions& options, const Identity* issuer) {
  Identity id;
  id.key.reset(EVP_EC_gen("P-256"));
  Require(id.key != nullptr, "key");
  id.cert.reset(X509_new());
  X509* cert = id.cert.get();
  Require(X509_set_version(cert, X509_VERSION_3) == 1, "version");
  static long serial = 1;
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
  // Days become seconds from now: -60 gives 5,184,000 seconds ago.
  X509_gmtime_adj(X509_getm_notBefore(cert), long{options.validFromDays} * 86400);
  X509_gmtime_adj(X509_getm_notAfter(cert), long{options.validToDays} * 86400);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(options.name.c_str()),
                             -1, -1, 0);
  X509* issuerCert = issuer ? issuer->cert.get() : cert;
  EVP_PKEY* issuerKey = issuer ? issuer->key.get() : id.key.get();
  Require(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "issuer");
  Require(X509_set_pubkey(cert, id.key.get()) == 1, "pubkey");
  AddExtension(cert, issuerCert, NID_basic_constraints, options.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  // A CA takes a fixed key usage; the usages in the options apply to signers only.
  if (options.ca) {
    AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    if (!options.keyUsage.empty()) AddExtension(cert, issuerCert, NID_key_usage, options.keyUsage);
    if (!options.extendedUsage.empty()) AddExtension(cert, issuerCert, NID_ext_key_usage, options.extendedUsage);
  }
  Require(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign");
  id.certFile = dir / (options.name + ".pem");
  id.keyFile = dir / (options.name + "-key.pem");
  WritePem(id.certFile, cert, nullptr);
  WritePem(id.keyFile, nullptr, id.key.get());
  return id;
}

}  // namespace tessaly::platform::testing
