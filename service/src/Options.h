// The command line of tessaly-catalogd.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::service {

struct ServiceOptions {
  std::filesystem::path data;
  std::string host = "127.0.0.1";
  int httpsPort = 18443;
  int httpPort = 18080;
  std::filesystem::path cert;
  std::filesystem::path key;
  std::filesystem::path portFile;
  std::filesystem::path reportLog = "reports.jsonl";
  std::uint64_t rateBytesPerSecond = 0;  // 0: unlimited
  std::string rateOnly;                   // a path below files/: --rate applies to it alone
  std::uint64_t listRateBytesPerSecond = 0;  // the list answer's pace; 0: unlimited
  int versionCode = 200;
  std::string versionUrl;
  int threads = 32;
  bool quiet = false;
};

inline constexpr int kMaxThreads = 256;

// Parses the arguments after the program name. False with a message in `error` on anything
// unknown, missing or out of range; `--help` also returns false with the usage as the message.
[[nodiscard]] bool ParseOptions(const std::vector<std::string>& args, ServiceOptions& options, std::string& error);

// "200k", "3m", "1048576": bytes, 1024-based suffixes. False on anything else or on overflow.
[[nodiscard]] bool ParseByteCount(const std::string& text, std::uint64_t& bytes);

std::string Usage();

}  // namespace tessaly::service
