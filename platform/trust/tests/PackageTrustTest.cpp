/*
 * Exercises signing and checking together: certificates are issued on the spot, SignPackage
 * produces real packages from them, and CheckPackageTrust must name the right result. The fixture
 * makes the roots, one intermediate and the payload once for the whole suite, and the tests add
 * signers and packages of their own under distinct names in the same directory. Tables of cases
 * cover which signers are accepted and which damage is noticed; the remaining tests cover empty
 * and in-place signing, unreadable inputs, and checks on several threads.
 */
#include "platform/trust/PackageTrust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/trust/PackageSigning.h"
#include "platform/trust/tests/TestPki.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;
using testing::CertOptions;
using testing::Identity;
using testing::Issue;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds the trailer's length field by hand, so that a case can claim a length that does not fit:
// 64 gives 00 00 00 40.
std::string BigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// One root in the trust store, signers under it and under a stranger's root.
class PackageTrust : public ::testing::Test {
 protected:
  // Runs once before the first test, as the roots and the payload are shared; the process id in
  // the directory name keeps parallel test runs apart.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("tessaly-trust-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    root_ = new Identity(Issue(dir_, {.name = "root", .ca = true, .validToDays = 3650}, nullptr));
    stranger_ = new Identity(Issue(dir_, {.name = "stranger-root", .ca = true}, nullptr));
    intermediate_ = new Identity(Issue(dir_, {.name = "intermediate", .ca = true}, root_));
    payload_ = dir_ / "payload.sh";
    std::string script = "#!/bin/sh\necho installing\nexit 0\n";
    for (int i = 0; i < 2000; ++i) script += "# padding line " + std::to_string(i) + "\n";
    WriteAll(payload_, script);
  }
  static void TearDownTestSuite() {
    delete root_;
    delete stranger_;
    delete intermediate_;
    fs::remove_all(dir_);
  }

  // Signs the shared payload into a new file and hands back its path. EXPECT is used because a
  // fatal ASSERT can only stand in a function that returns void.
  static fs::path SignedBy(const SigningFiles& signer, const std::string& name) {
    const fs::path out = dir_ / name;
    std::string error;
    EXPECT_TRUE(SignPackage(signer, payload_, out, error)) << error;
    return out;
  }
  static fs::path Store() { return root_->certFile; }

  static inline fs::path dir_;
  static inline fs::path payload_;
  static inline Identity* root_ = nullptr;
  static inline Identity* stranger_ = nullptr;
  static inline Identity* intermediate_ = nullptr;
};

TEST_F(PackageTrust, SignaturesAndSigners) {
  const Identity good = Issue(dir_, {.name = "good"}, root_);
  const Identity unknown = Issue(dir_, {.name = "unknown"}, stranger_);
  // Both ends of the period lie in the past, yet signing still works, because SignPackage does not
  // look at dates; the refusal has to come from the check.
  const Identity expired = Issue(dir_, {.name = "expired", .validFromDays = -60, .validToDays = -1}, root_);
  const Identity notYet = Issue(dir_, {.name = "not-yet", .validFromDays = 2, .validToDays = 30}, root_);
  const Identity server = Issue(dir_, {.name = "server", .extendedUsage = "serverAuth"}, root_);
  const Identity noUsage = Issue(dir_, {.name = "no-eku", .extendedUsage = ""}, root_);
  const Identity keyAgreement = Issue(dir_, {.name = "key-agreement", .keyUsage = "critical,keyAgreement"}, root_);
  const Identity underIntermediate = Issue(dir_, {.name = "leaf"}, intermediate_);
  // Issue gives a CA certificate no extended key usage, so MeantForCodeSigning refuses it although
  // it chains to the trusted root.
  const Identity caAsSigner = Issue(dir_, {.name = "ca-signer", .ca = true}, root_);

  struct Case {
    std::string name;
    SigningFiles signer;
    TrustResult expected;
  };
  // Each signature here matches its payload, so a refusal must be Untrusted and not BadSignature.
  // The two intermediate cases use the same leaf and differ only in whether the chain file is
  // embedded.
  const std::vector<Case> cases = {
      {"good", good.Signer(), TrustResult::Trusted},
      {"unknown-signer", unknown.Signer(), TrustResult::Untrusted},
      {"expired", expired.Signer(), TrustResult::Untrusted},
      {"not-yet-valid", notYet.Signer(), TrustResult::Untrusted},
      {"server-certificate", server.Signer(), TrustResult::Untrusted},
      {"no-extended-usage", noUsage.Signer(), TrustResult::Untrusted},
      {"no-signature-usage", keyAgreement.Signer(), TrustResult::Untrusted},
      {"intermediate-embedded", {underIntermediate.certFile, underIntermediate.keyFile, intermediate_->certFile},
       TrustResult::Trusted},
      {"intermediate-missing", underIntermediate.Signer(), TrustResult::Untrusted},
      {"ca-certificate", caAsSigner.Signer(), TrustResult::Untrusted},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckPackageTrust(SignedBy(c.signer, c.name), Store()), c.expected) << c.name;
  }
}

TEST_F(PackageTrust, DamagedPackages) {
  const Identity good = Issue(dir_, {.name = "signer"}, root_);
  const std::string signedBytes = ReadAll(SignedBy(good.Signer(), "intact"));
  const std::string payload = ReadAll(payload_);
  // What remains after the payload, the 4 length bytes and the 29-byte marker is the DER
  // signature.
  const std::size_t sigLength = signedBytes.size() - payload.size() - 4 - kSignatureMarker.size();
  const std::string marker(kSignatureMarker);

  struct Case {
    std::string name;
    std::function<std::string()> bytes;
    TrustResult expected;
  };
  // Cases refused while reading the trailer give NotSigned; those whose trailer fits the file but
  // whose signature fails to parse or verify give BadSignature. The bounds are hit exactly: the
  // marker alone has 29 bytes against the 33 of a full trailer, and a length of payload size plus
  // one exceeds the room by a single byte, while the payload size itself fits and makes the whole
  // payload the signature.
  const std::vector<Case> cases = {
      {"unsigned", [&] { return payload; }, TrustResult::NotSigned},
      {"empty-file", [] { return std::string(); }, TrustResult::NotSigned},
      {"payload-byte-changed",
       [&] {
         std::string b = signedBytes;
         // One flipped bit keeps the file size, so the layout still parses and only the digest
         // comparison can notice.
         b[payload.size() / 2] ^= 0x01;
         return b;
       },
       TrustResult::BadSignature},
      {"signature-byte-changed",
       [&] {
         std::string b = signedBytes;
         b[payload.size() + sigLength - 10] ^= 0x01;
         return b;
       },
       TrustResult::BadSignature},
      {"trailer-truncated", [&] { return signedBytes.substr(0, signedBytes.size() - 1); }, TrustResult::NotSigned},
      {"signature-truncated",
       [&] { return signedBytes.substr(0, payload.size() + sigLength / 2) + BigEndian(sigLength) + marker; },
       TrustResult::BadSignature},
      {"appended-twice-payload-prefix", [&] { return "x" + signedBytes; }, TrustResult::BadSignature},
      {"marker-only", [&] { return marker; }, TrustResult::NotSigned},
      {"length-and-marker-only", [&] { return BigEndian(1) + marker; }, TrustResult::NotSigned},
      {"zero-length", [&] { return payload + BigEndian(0) + marker; }, TrustResult::NotSigned},
      {"length-beyond-file", [&] { return payload + BigEndian(0xffffffffu) + marker; }, TrustResult::NotSigned},
      {"length-one-past-file",
       [&] { return payload + BigEndian(static_cast<std::uint32_t>(payload.size() + 1)) + marker; },
       TrustResult::NotSigned},
      {"garbage-signature", [&] { return payload + std::string(64, '\x30') + BigEndian(64) + marker; },
       TrustResult::BadSignature},
      {"whole-file-as-signature",
       [&] { return payload + BigEndian(static_cast<std::uint32_t>(payload.size())) + marker; },
       TrustResult::BadSignature},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / ("damaged-" + c.name);
    WriteAll(path, c.bytes());
    EXPECT_EQ(CheckPackageTrust(path, Store()), c.expected) << c.name;
  }
}

TEST_F(PackageTrust, EmptyPayloadAndSigningInPlace) {
  const Identity good = Issue(dir_, {.name = "in-place"}, root_);
  const fs::path empty = dir_ / "empty-payload";
  // With no payload the signed file is nothing but signature and trailer, and the checker verifies
  // over zero bytes.
  WriteAll(empty, "");
  std::string error;
  ASSERT_TRUE(SignPackage(good.Signer(), empty, empty, error)) << error;
  EXPECT_EQ(CheckPackageTrust(empty, Store()), TrustResult::Trusted);

  const fs::path copy = dir_ / "in-place.sh";
  fs::copy_file(payload_, copy, fs::copy_options::overwrite_existing);
  ASSERT_TRUE(SignPackage(good.Signer(), copy, copy, error)) << error;
  EXPECT_EQ(CheckPackageTrust(copy, Store()), TrustResult::Trusted);
  EXPECT_EQ(ReadAll(copy).substr(0, fs::file_size(payload_)), ReadAll(payload_));
}

TEST_F(PackageTrust, UnreadableInputsAndSigningErrors) {
  const Identity good = Issue(dir_, {.name = "reader"}, root_);
  const fs::path pkg = SignedBy(good.Signer(), "readable");
  EXPECT_EQ(CheckPackageTrust(dir_ / "no-such-package", Store()), TrustResult::Unreadable);
  // A directory can be opened for reading but is not a regular file, so MappedFile turns it down.
  EXPECT_EQ(CheckPackageTrust(dir_, Store()), TrustResult::Unreadable);
  // A pipe in the package's place must not keep the check waiting for a writer.
  const fs::path pipe = dir_ / "pipe.sh";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  // The check runs on its own thread so that the test can give up waiting after five seconds.
  auto checked = std::async(std::launch::async, [&] { return CheckPackageTrust(pipe, Store()); });
  if (checked.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    std::ofstream(pipe) << "";  // let the hung check go
    ADD_FAILURE() << "the check waited on a pipe";
  }
  EXPECT_EQ(checked.get(), TrustResult::Unreadable);
  EXPECT_EQ(CheckPackageTrust(pkg, dir_ / "no-such-store.pem"), TrustResult::Unreadable);
  WriteAll(dir_ / "not-pem.pem", "not a certificate\n");
  EXPECT_EQ(CheckPackageTrust(pkg, dir_ / "not-pem.pem"), TrustResult::Unreadable);
  // The stranger's root alone does not vouch for our signer.
  EXPECT_EQ(CheckPackageTrust(pkg, stranger_->certFile), TrustResult::Untrusted);

  std::string error;
  const fs::path out = dir_ / "never-written";
  EXPECT_FALSE(SignPackage({good.certFile, stranger_->keyFile, {}}, payload_, out, error));
  EXPECT_NE(error.find("does not belong"), std::string::npos) << error;
  EXPECT_FALSE(SignPackage(good.Signer(), dir_ / "missing-input", out, error));
  EXPECT_FALSE(SignPackage({dir_ / "missing.pem", good.keyFile, {}}, payload_, out, error));
  // All three attempts fail in DetachedSignature, before the temporary file is begun, so the
  // target never appears.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(PackageTrust, ChecksRunSideBySide) {
  const Identity good = Issue(dir_, {.name = "parallel"}, root_);
  const fs::path pkg = SignedBy(good.Signer(), "parallel.sh");
  std::vector<std::thread> threads;
  // Sized before the threads start, so that no element moves and each thread writes only its own;
  // a slot left unwritten would fail as Unreadable.
  std::vector<TrustResult> results(8, TrustResult::Unreadable);
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] { results[i] = CheckPackageTrust(pkg, Store()); });
  }
  for (auto& t : threads) t.join();
  for (TrustResult r : results) EXPECT_EQ(r, TrustResult::Trusted);
}

}  // namespace
}  // namespace tessaly::platform
