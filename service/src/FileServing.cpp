/*
 * Serves files and in-memory bodies through httplib content providers, which the server calls
 * after the handler has returned. ServeFile drops the ranges httplib parsed, resolves and opens
 * the file, decides the Range header itself and hands back at most one checked range. ServePaced
 * sends a body already in memory in the same way. Both give each response its own Pacer and end
 * early once the stopping flag is set. State the providers need is captured by value or held by
 * shared_ptr, because the handler's locals are gone by then.
 */
#include "service/src/FileServing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::service {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// Reads of 1 MiB keep loopback downloads on par with nginx (bench/service); one buffer per response.
constexpr std::size_t kChunkBytes = 1024 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decimal digits only; values too large for 64 bits read as the largest value.
std::optional<std::uint64_t> Digits(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Saturating keeps an oversized end usable: for a 1000-byte file, "bytes=0-99999999999999999999"
  // becomes 0 to 999 in DecideRange instead of being ignored.
  if (ec == std::errc::result_out_of_range) return kMax;
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

bool StartsWithBytesUnit(std::string_view s) {
  constexpr std::string_view kUnit = "bytes=";
  if (s.size() < kUnit.size()) return false;
  for (std::size_t i = 0; i < kUnit.size(); ++i) {
    const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != kUnit[i]) return false;
  }
  return true;
}

// An open file, closed when the last response using it is done.
struct OpenFile {
  explicit OpenFile(int descriptor) : fd(descriptor) {}
  ~OpenFile() { close(fd); }
  // A copy would close the same descriptor twice, so responses share one OpenFile through
  // shared_ptr.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd;
};

// Paces one response: never ahead of rate × elapsed time.
class Pacer {
 public:
  explicit Pacer(std::uint64_t rate) : rate_(rate), start_(std::chrono::steady_clock::now()) {}
  std::size_t ChunkLimit() const {
    // A twentieth of a second's bytes per chunk keeps the flow even: 204800 bytes a second gives
    // chunks of 10240. Below 20480 a second the 1024 floor applies, and a rate of 0 uses the full
    // chunk.
    return rate_ == 0 ? kChunkBytes : static_cast<std::size_t>(std::clamp<std::uint64_t>(rate_ / 20, 1024, kChunkBytes));
  }
  // Sleeps until `sent` bytes are due, a slice at a time so that a stop is seen soon.
  void WaitFor(std::uint64_t sent, const std::atomic<bool>* stopping) const {
    if (rate_ == 0) return;
    // Due times count from the start of the response, so one late chunk does not delay the rest:
    // 102400 bytes at 204800 a second are due at 500 ms. Floating point avoids overflow in the
    // multiplication by a million.
    const auto due = start_ + std::chrono::microseconds(static_cast<std::int64_t>(
                                  static_cast<long double>(sent) * 1'000'000.0L / static_cast<long double>(rate_)));
    while (std::chrono::steady_clock::now() < due && !(stopping && stopping->load())) {
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(due - std::chrono::steady_clock::now(),
                                                                             std::chrono::milliseconds(50)));
    }
  }

 private:
  std::uint64_t rate_;
  std::chrono::steady_clock::time_point start_;
};

// The match is case-sensitive, so ".PNG" is sent as application/octet-stream.
const char* ContentTypeOf(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".json") return "application/json";
  if (ext == ".txt") return "text/plain; charset=UTF-8";
  return "application/octet-stream";
}

}  // namespace

RangeDecision DecideRange(std::string_view header, std::uint64_t size) {
  using Kind = RangeDecision::Kind;
  header = Trim(header);
  // An empty RangeDecision means Whole, so every header refused with {} gets the full file rather
  // than an error.
  if (!StartsWithBytesUnit(header)) return {};
  const std::string_view rangeSet = Trim(header.substr(6));
  if (rangeSet.find(',') != std::string_view::npos) return {};
  const std::size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view firstText = Trim(rangeSet.substr(0, dash));
  const std::string_view lastText = Trim(rangeSet.substr(dash + 1));
  if (firstText.empty()) {  // suffix: the last n bytes
    const auto n = Digits(lastText);
    if (!n) return {};
    if (*n == 0 || size == 0) return {Kind::Unsatisfiable};
    // For 2000 bytes, "bytes=-500" gives 1500 to 1999 and "bytes=-5000" gives the whole file as a
    // range. The size is not zero here, so size - 1 cannot wrap.
    return {Kind::Partial, *n >= size ? 0 : size - *n, size - 1};
  }
  const auto first = Digits(firstText);
  if (!first) return {};
  // Stands for an open end: "bytes=500-" on 2000 bytes is cut to 1999 by the min below.
  std::uint64_t last = kMax;
  if (!lastText.empty()) {
    const auto parsed = Digits(lastText);
    // Checked before the size, so a reversed range such as "bytes=5000-10" is ignored even when it
    // starts past the end.
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  // Also catches an empty file, which keeps size - 1 below from wrapping.
  if (*first >= size) return {Kind::Unsatisfiable};
  return {Kind::Partial, *first, std::min(last, size - 1)};
}

std::optional<fs::path> ResolveFile(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.size() > 4096 || relative.find('\0') != std::string_view::npos) return std::nullopt;
  fs::path path = root;
  std::size_t start = 0;
  // The bound includes the size itself so that a trailing slash yields one last empty segment and
  // is refused, as a leading or doubled slash is.
  while (start <= relative.size()) {
    const std::size_t end = std::min(relative.find('/', start), relative.size());
    const std::string_view segment = relative.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    path /= std::string(segment);
    start = end + 1;
  }
  std::error_code ec;
  // Resolves symbolic links and fails for a path that does not exist; the error_code overload
  // reports this without throwing.
  const fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  // Symbolic links must not lead out of the served tree.
  const auto [rootEnd, realIt] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  // The comparison goes by path component, so a root of /data/files does not match
  // /data/files-old. It relies on root being canonical, since `real` is.
  if (rootEnd != root.end()) return std::nullopt;
  return real;
}

void ForgetRanges(const httplib::Request& req) {
  // The server owns the request as a mutable object and hands handlers a const view of it.
  const_cast<httplib::Request&>(req).ranges.clear();
}

void ServeFile(const httplib::Request& req, httplib::Response& res, const FileServing& serving) {
  // Done before any return, so the 404, 416 and whole-file answers carry no range; only the
  // Partial branch below puts one back.
  ForgetRanges(req);
  const std::string relative = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  const auto path = ResolveFile(serving.root, relative);
  const int fd = path ? open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  struct stat st {};
  // A refused path, a failed open and a failed fstat all end in the same 404. Using fstat on the
  // descriptor ties the size to the file actually opened, even if the path is replaced meanwhile.
  if (fd < 0 || fstat(fd, &st) != 0) {
    if (fd >= 0) close(fd);
    res.status = 404;
    return;
  }
  // From here the descriptor closes itself, including on the 416 return.
  auto file = std::make_shared<OpenFile>(fd);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  res.set_header("Accept-Ranges", "bytes");

  RangeDecision range;
  if (req.has_header("Range")) range = DecideRange(req.get_header_value("Range"), size);
  if (range.kind == RangeDecision::Kind::Unsatisfiable) {
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  if (range.kind == RangeDecision::Kind::Partial) {
    // httplib answers 206 and writes Content-Range from the one range left in the request.
    const_cast<httplib::Request&>(req).ranges = {
        {static_cast<ssize_t>(range.first), static_cast<ssize_t>(range.last)}};
  }
  const bool paced = serving.rateOnly.empty() || serving.rateOnly == relative;
  const std::uint64_t rate = paced ? serving.rateBytesPerSecond : 0;
  // Copied out because the provider must not hold on to `serving`; only the atomic has to outlive
  // the response.
  const std::atomic<bool>* stopping = serving.stopping;
  auto pacer = std::make_shared<Pacer>(rate);
  // Counts the bytes of this response, not the file offset, so a range deep in the file does not
  // wait for the bytes before it.
  auto sent = std::make_shared<std::uint64_t>(0);
  auto buffer = std::make_shared<std::vector<char>>(pacer->ChunkLimit());
  res.set_content_provider(
      static_cast<std::size_t>(size), ContentTypeOf(*path),
      [file, pacer, sent, buffer, stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (stopping && stopping->load()) return false;
        // Sending less than asked is fine: httplib calls again with the next offset until the
        // length is done.
        const std::size_t want = std::min(length, buffer->size());
        const ssize_t got = pread(file->fd, buffer->data(), want, static_cast<off_t>(offset));
        if (got <= 0) return false;  // the file shrank under us: end the connection
        // Waiting comes before the write, so a chunk leaves only once its last byte is due.
        pacer->WaitFor(*sent + static_cast<std::uint64_t>(got), stopping);
        *sent += static_cast<std::uint64_t>(got);
        return sink.write(buffer->data(), static_cast<std::size_t>(got));
      });
}

void ServePaced(httplib::Response& res, std::string_view body, const char* contentType, std::uint64_t rate,
                const std::atomic<bool>* stopping) {
  auto pacer = std::make_shared<Pacer>(rate);
  const std::size_t chunk = pacer->ChunkLimit();
  res.set_content_provider(body.size(), contentType,
                           [body, pacer, chunk, stopping](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (stopping && stopping->load()) return false;
                             const std::size_t piece = std::min({length, chunk, body.size() - offset});
                             // The offset doubles as the count of bytes sent, which holds while
                             // the body is sent from its start.
                             pacer->WaitFor(offset + piece, stopping);
                             return sink.write(body.data() + offset, piece);
                           });
}

}  // namespace tessaly::service
