#include "platform/trust/PackageTrust.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/trust/OpenSslHandles.h"

namespace tessaly::platform {
namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kTrailerBytes = kLengthBytes + kSignatureMarker.size();

// Where the payload and the signature lie in a file of `fileSize` bytes.
struct TrailerLayout {
  std::size_t payloadBytes = 0;
  std::size_t signatureBytes = 0;
};

// The last kTrailerBytes of the file; nullopt for anything that is not a well-formed trailer.
std::optional<TrailerLayout> ParseTrailer(const unsigned char* tail, std::size_t fileSize) {
  if (fileSize < kTrailerBytes) return std::nullopt;
  if (std::memcmp(tail + kLengthBytes, kSignatureMarker.data(), kSignatureMarker.size()) != 0) return std::nullopt;
  const std::uint32_t length = (std::uint32_t{tail[0]} << 24) | (std::uint32_t{tail[1]} << 16) |
                               (std::uint32_t{tail[2]} << 8) | std::uint32_t{tail[3]};
  const std::size_t room = fileSize - kTrailerBytes;
  if (length == 0 || length > kMaxSignatureBytes || length > room) return std::nullopt;
  return TrailerLayout{room - length, length};
}

// A read-only view of a whole file, unmapped on destruction.
class MappedFile {
 public:
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // nullopt when the file cannot be opened, is not a regular file or cannot be mapped.
  static std::optional<MappedFile> Open(const std::filesystem::path& path) {
    // Non-blocking, so that a pipe or device in the package's place is refused, not waited on.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<MappedFile> result;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      const auto size = static_cast<std::size_t>(st.st_size);
      if (size == 0) {
        result.emplace(nullptr, 0);
      } else if (void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0); data != MAP_FAILED) {
        result.emplace(data, size);
      }
    }
    close(fd);
    return result;
  }

  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
  std::size_t size() const { return size_; }

  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  MappedFile(MappedFile&& other) noexcept : data_(other.data_), size_(other.size_) { other.data_ = nullptr; }
  MappedFile& operator=(MappedFile&&) = delete;

 private:
  void* data_;
  std::size_t size_;
};

ossl::Store LoadTrustStore(const std::filesystem::path& trustStore) {
  ossl::Store store(X509_STORE_new());
  if (!store || X509_STORE_load_file(store.get(), trustStore.c_str()) != 1) return nullptr;
  return store;
}

// The signer must be meant for code: code signing among its extended usages and, when it
// restricts key usage, digital signatures allowed.
bool MeantForCodeSigning(X509* signer) {
  const std::uint32_t flags = X509_get_extension_flags(signer);
  if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(signer) & XKU_CODE_SIGN) == 0) return false;
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(signer) & KU_DIGITAL_SIGNATURE) != 0;
}

// Every signer must chain to a trusted root, be within its validity period and fit code signing.
bool SignersTrusted(CMS_ContentInfo* cms, X509_STORE* store) {
  // get0: the stack is ours, its certificates stay the CMS object's.
  struct StackOnly {
    void operator()(STACK_OF(X509)* s) const { sk_X509_free(s); }
  };
  std::unique_ptr<STACK_OF(X509), StackOnly> signerStack(CMS_get0_signers(cms));
  if (!signerStack || sk_X509_num(signerStack.get()) == 0) return false;
  ossl::Certs embedded(CMS_get1_certs(cms));
  for (int i = 0; i < sk_X509_num(signerStack.get()); ++i) {
    X509* signer = sk_X509_value(signerStack.get(), i);
    ossl::StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, signer, embedded.get()) != 1) return false;
    if (X509_verify_cert(ctx.get()) != 1) return false;
    if (!MeantForCodeSigning(signer)) return false;
  }
  return true;
}

TrustResult Check(const std::filesystem::path& package, const std::filesystem::path& trustStore) {
  auto file = MappedFile::Open(package);
  if (!file) return TrustResult::Unreadable;
  if (file->size() < kTrailerBytes) return TrustResult::NotSigned;
  const auto layout = ParseTrailer(file->bytes() + file->size() - kTrailerBytes, file->size());
  if (!layout) return TrustResult::NotSigned;

  ossl::Store store = LoadTrustStore(trustStore);
  if (!store) return TrustResult::Unreadable;

  const unsigned char* signature = file->bytes() + layout->payloadBytes;
  const unsigned char* cursor = signature;
  ossl::Cms cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(layout->signatureBytes)));
  if (!cms || cursor != signature + layout->signatureBytes || CMS_is_detached(cms.get()) != 1) {
    return TrustResult::BadSignature;
  }
  // A memory BIO over the mapped payload: read-only, no copy. Its length is an int, which
  // bounds packages to 2 GiB.
  if (layout->payloadBytes > static_cast<std::size_t>(INT32_MAX)) return TrustResult::Unreadable;
  static const unsigned char kEmpty = 0;
  const void* payload = layout->payloadBytes == 0 ? &kEmpty : static_cast<const void*>(file->bytes());
  ossl::Bio content(BIO_new_mem_buf(payload, static_cast<int>(layout->payloadBytes)));
  if (!content) return TrustResult::Unreadable;
  if (CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    return TrustResult::BadSignature;
  }
  return SignersTrusted(cms.get(), store.get()) ? TrustResult::Trusted : TrustResult::Untrusted;
}

}  // namespace

TrustResult CheckPackageTrust(const std::filesystem::path& package, const std::filesystem::path& trustStore) {
  const TrustResult result = Check(package, trustStore);
  // The reasons of a refusal are the result; leave no errors behind for the next OpenSSL user.
  ERR_clear_error();
  return result;
}

std::string_view TrustResultName(TrustResult result) {
  switch (result) {
    case TrustResult::Trusted: return "trusted";
    case TrustResult::NotSigned: return "not-signed";
    case TrustResult::BadSignature: return "bad-signature";
    case TrustResult::Untrusted: return "untrusted";
    case TrustResult::Unreadable: return "unreadable";
  }
  return "unreadable";
}

}  // namespace tessaly::platform
