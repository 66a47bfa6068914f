// Static files under the data folder's files/, with byte ranges and an optional rate limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/src/Http.h"

namespace tessaly::service {

struct RangeDecision {
  enum class Kind { Whole, Partial, Unsatisfiable };
  Kind kind = Kind::Whole;
  std::uint64_t first = 0;  // Partial: inclusive bounds within the file
  std::uint64_t last = 0;
};

// What to answer a Range header for a file of `size` bytes. A header that is not one byte
// range (another unit, several ranges, bad syntax) is ignored, as HTTP allows; a range
// starting at or past the end, or an empty suffix, cannot be satisfied; an end past the
// file is cut to it.
RangeDecision DecideRange(std::string_view header, std::uint64_t size);

// The file under root for a request path below /files/, or nullopt when the path is empty,
// holds "." or ".." segments, or leads outside root or to anything but a regular file.
std::optional<std::filesystem::path> ResolveFile(const std::filesystem::path& root, std::string_view relative);

struct FileServing {
  std::filesystem::path root;             // canonical
  std::uint64_t rateBytesPerSecond = 0;   // per response; 0: unlimited
  std::string rateOnly;                   // relative path of the one file the limit applies to; empty: all
  const std::atomic<bool>* stopping = nullptr;  // transfers end early once it is set
};

// Answers GET and HEAD of /files/<relative>: 200, 206 with Content-Range, 404 or 416.
void ServeFile(const httplib::Request& req, httplib::Response& res, const FileServing& serving);

// Answers with `body` at most `rate` bytes a second; ends early once `stopping` is set. The
// bytes must outlive the response.
void ServePaced(httplib::Response& res, std::string_view body, const char* contentType, std::uint64_t rate,
                const std::atomic<bool>* stopping);

// cpp-httplib 0.11 cuts bodies by the parsed ranges without bounds checks, so every response
// other than a file's must not see them. Resets them; the Range header is then ignored.
void ForgetRanges(const httplib::Request& req);

}  // namespace tessaly::service
