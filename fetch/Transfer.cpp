#include "fetch/Transfer.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tessaly/BuildSettings.h"

namespace tessaly::fetch {
namespace {

namespace fs = std::filesystem;

constexpr long kBufferBytes = 256 * 1024;
constexpr std::size_t kMaxHeaderValue = 256;
// A validator is kept whole up to this; a longer one cannot be compared, so it rules out resuming.
constexpr std::size_t kMaxValidator = 8192;
constexpr int kPollMs = 1000;

// Guards the limits; taken alone.
std::mutex& LimitsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
Limits& LimitsValue() {
  static auto* limits = new Limits{.caBundle = settings::kCaBundle};
  return *limits;
}

// The transfer threads; the mutex is taken alone and never across a join. Leaked, so that it
// outlasts every thread whatever the order of exit cleanup.
struct ThreadCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::set<int> live;                 // handles whose instance (and so whose thread) still exists
  std::map<int, std::thread> unjoined;  // every thread not joined yet, live or done
};
ThreadCount& Threads() {
  static auto* count = new ThreadCount;
  return *count;
}

// Joins the threads whose run has ended: quick, they only have their own exit left.
void JoinEndedThreads() {
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(Threads().mutex);
    for (auto it = Threads().unjoined.begin(); it != Threads().unjoined.end();) {
      if (Threads().live.count(it->first) != 0) {
        ++it;
        continue;
      }
      ended.push_back(std::move(it->second));
      it = Threads().unjoined.erase(it);
    }
  }
  for (std::thread& thread : ended) {
    if (thread.get_id() != std::this_thread::get_id()) thread.join();
    else thread.detach();
  }
}

// `prefix` is lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char lower, char c) { return std::tolower(static_cast<unsigned char>(c)) == lower; });
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool ParseInt64(std::string_view text, std::int64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// A Content-Length that a signed 64-bit count holds, as libcurl's does.
bool RepresentableLength(std::string_view text) {
  std::int64_t value = 0;
  return text.size() <= kMaxHeaderValue && ParseInt64(text, value);
}

struct ContentRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::int64_t total = -1;  // -1: "*", unknown
};

// "bytes first-last/total" with total a number or "*".
bool ParseContentRange(std::string_view value, ContentRange& range) {
  if (!StartsWithNoCase(value, "bytes ")) return false;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return false;
  if (!ParseInt64(Trim(value.substr(0, dash)), range.first)) return false;
  if (!ParseInt64(Trim(value.substr(dash + 1, slash - dash - 1)), range.last)) return false;
  const auto total = Trim(value.substr(slash + 1));
  if (total == "*") {
    range.total = -1;
  } else if (!ParseInt64(total, range.total) || range.last >= range.total) {
    return false;
  }
  return range.last >= range.first;
}

bool EqualsNoCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && StartsWithNoCase(text, lower);
}

// A header value fit to be sent back in a header of ours.
bool IsPlainValue(std::string_view value) {
  return !value.empty() && value.size() <= kMaxValidator &&
         std::none_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A strong entity tag, else the date; weak tags cannot be used for a range.
std::string ValidatorOf(const std::string& etag, const std::string& lastModified) {
  if (IsPlainValue(etag) && !StartsWithNoCase(etag, "w/")) return etag;
  if (IsPlainValue(lastModified)) return lastModified;
  return {};
}

std::int64_t NanosecondsOf(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The partial file `name` in the folder `dir`, opened for writing, never through a link of
// either kind. A fresh start replaces whatever is at the name; a resume takes only a regular
// file of one link, so bytes never land in a file that is also known by another name. -1 on
// failure; `fresh` tells which it became.
int OpenPartial(int dir, const std::string& name, bool& fresh) {
  if (!fresh) {
    // Non-blocking so that a FIFO planted there cannot hold the open.
    const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (fd >= 0) ::close(fd);
    fresh = true;
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return -1;
  return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Limits CurrentLimits() {
  std::lock_guard lock(LimitsMutex());
  return LimitsValue();
}

void SetLimits(const Limits& limits) {
  std::lock_guard lock(LimitsMutex());
  LimitsValue() = limits;
}

fs::path PartialPathOf(const fs::path& target, int handle) {
  fs::path partial = target;
  partial += ".";
  partial += std::to_string(handle);
  partial += ".part";
  return partial;
}

std::string PartialNameOf(const std::string& targetName, int handle) {
  return targetName + "." + std::to_string(handle) + ".part";
}

std::int64_t CheckpointStep(std::int64_t length) {
  return length > 0 ? std::max(length / 200, kMinCheckpointStep) : kUnknownCheckpointStep;
}

Job MakeJob(const char* url, int urlLength, const wchar_t* target, int targetLength, std::int64_t expectedSize) {
  Job job;
  job.expectedSize = expectedSize;
  if (url == nullptr || target == nullptr || urlLength <= 0 || targetLength <= 0) return job;
  // The lengths bound the reads; a terminator inside them ends the text early.
  const std::string_view urlText(url, strnlen(url, static_cast<std::size_t>(std::min(urlLength, kMaxUrlBytes + 1))));
  const std::wstring_view targetText(target,
                                     wcsnlen(target, static_cast<std::size_t>(std::min(targetLength, kMaxTargetChars + 1))));
  if (urlText.empty() || urlText.size() > static_cast<std::size_t>(kMaxUrlBytes)) return job;
  if (targetText.empty() || targetText.size() > static_cast<std::size_t>(kMaxTargetChars)) return job;
  if (!StartsWithNoCase(urlText, "http://") && !StartsWithNoCase(urlText, "https://")) return job;
  if (std::any_of(urlText.begin(), urlText.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return job;
  job.url = std::string(urlText);
  job.wideTarget = std::wstring(targetText);
  job.target = fs::path(platform::Narrow(targetText, platform::CodePage::Ansi));
  if (!job.target.has_filename()) return job;
  job.name = job.target.filename().string();
  job.valid = true;
  return job;
}

Folder::~Folder() {
  if (fd >= 0) ::close(fd);
}

bool Folder::InPlace() const {
  struct stat opened {};
  struct stat named {};
  return ::fstat(fd, &opened) == 0 &&
         ::fstatat(AT_FDCWD, path.empty() ? "." : path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(named.st_mode) && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

void OpenFolder(Job& job) {
  if (!job.valid) return;
  auto folder = std::make_shared<Folder>();
  folder->path = job.target.parent_path();
  folder->fd = ::open(folder->path.empty() ? "." : folder->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder->fd >= 0) job.folder = std::move(folder);
}

namespace {

constexpr std::string_view kValidatorFormat = "v1\n";

bool FitsInValidator(std::string_view value) {
  return value.size() <= kMaxValidator && value.find('\n') == std::string_view::npos &&
         value.find('\0') == std::string_view::npos;
}

// The number n of a partial file named "<target>.<n>.part" for `target`; empty when it is not.
std::wstring_view PartialNumber(std::wstring_view partial, std::wstring_view target) {
  constexpr std::wstring_view kSuffix = L".part";
  if (partial.size() <= target.size() + 1 + kSuffix.size() || partial.substr(0, target.size()) != target ||
      partial[target.size()] != L'.' || partial.substr(partial.size() - kSuffix.size()) != kSuffix)
    return {};
  const std::wstring_view number = partial.substr(target.size() + 1, partial.size() - target.size() - 1 - kSuffix.size());
  const bool digits = number.size() <= 10 && std::all_of(number.begin(), number.end(), [](wchar_t c) {
    return c >= L'0' && c <= L'9';
  });
  return digits ? number : std::wstring_view{};
}

}  // namespace

bool EncodeValidator(const std::string& etag, const std::string& lastModified, std::string& text) {
  if (!FitsInValidator(etag) || !FitsInValidator(lastModified)) return false;
  text = std::string(kValidatorFormat) + etag + "\n" + lastModified;
  return true;
}

bool DecodeValidator(std::string_view text, std::string& etag, std::string& lastModified) {
  if (text.substr(0, kValidatorFormat.size()) != kValidatorFormat) return false;
  text.remove_prefix(kValidatorFormat.size());
  const auto split = text.find('\n');
  if (split == std::string_view::npos) return false;
  const std::string_view first = text.substr(0, split);
  const std::string_view second = text.substr(split + 1);
  if (!FitsInValidator(first) || !FitsInValidator(second)) return false;
  etag = std::string(first);
  lastModified = std::string(second);
  return true;
}

void AttachHandover(Job& job, const TessfetchResume& facts) {
  if (!job.valid) return;
  const std::wstring_view partial(facts.partialFile, wcsnlen(facts.partialFile, TESSFETCH_RESUME_PATH_CHARS));
  const std::wstring_view number = partial.size() < TESSFETCH_RESUME_PATH_CHARS ? PartialNumber(partial, job.wideTarget)
                                                                                 : std::wstring_view{};
  // A record naming no partial file of this target gives nothing to take over or remove.
  if (number.empty()) return;
  Handover handover;
  handover.partialName = job.name + "." + std::string(number.begin(), number.end()) + ".part";
  const std::string_view url(facts.url, strnlen(facts.url, TESSFETCH_RESUME_URL_BYTES));
  const std::string_view validator(facts.validator, strnlen(facts.validator, TESSFETCH_RESUME_VALIDATOR_BYTES));
  handover.fits = url.size() < TESSFETCH_RESUME_URL_BYTES && url == job.url &&
                  validator.size() < TESSFETCH_RESUME_VALIDATOR_BYTES &&
                  DecodeValidator(validator, handover.etag, handover.lastModified) && facts.expectedLength >= -1 &&
                  facts.bytesWritten > 0 && facts.bytesWritten == facts.fileSize &&
                  (facts.expectedLength < 0 || facts.bytesWritten <= facts.expectedLength);
  handover.length = facts.expectedLength;
  handover.bytes = facts.bytesWritten;
  handover.device = facts.device;
  handover.inode = facts.inode;
  handover.changedNs = facts.changeTimeNs;
  handover.checkpoint = facts.checkpoint != 0;
  job.handover = std::move(handover);
}

// One transfer of a job, from the partial file's current end, on the transfer thread.
class Instance::Transfer {
 public:
  Transfer(Instance& owner, std::uint64_t generation, const Job& job)
      : owner_(owner), generation_(generation), job_(job), resource_(owner.disk_.resource) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (fd_ >= 0) ::close(fd_);
    if (headers_ != nullptr) curl_slist_free_all(headers_);
  }

  // 0 when a request interrupted it (the partial file stays), otherwise the status to report.
  [[nodiscard]] int Run(bool fresh) {
    // A folder moved or replaced since Open is never followed, nor written into under its old name.
    if (!job_.folder || !job_.folder->InPlace()) return kStatusDiskError;
    if (!OpenTheFile(fresh)) return kStatusDiskError;
    Verdict verdict = Attempt();
    // A server that will not resume where the file ends gets one request for the whole body.
    if (verdict == Verdict::Restart) {
      verdict = TruncateIfWanted();
      if (verdict == Verdict::Undecided) verdict = Attempt();
      if (verdict == Verdict::Restart) verdict = Verdict::HttpError;
    }
    // Kept for a resume when interrupted, or when a pause comes before the file is put in place.
    if (verdict == Verdict::Interrupted || verdict == Verdict::Complete) {
      std::lock_guard disk(owner_.diskMutex_);
      resource_.left.Record(fd_, offset_);
      owner_.disk_.settled = resource_.left.known;
      owner_.disk_.changedNs = resource_.left.changedSeconds * 1000000000 + resource_.left.changedNanoseconds;
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (verdict == Verdict::Complete && closed != 0) verdict = Verdict::DiskError;
    return CodeOf(verdict);
  }

 private:
  // Opens the partial file to continue it, or to start it again when it is not the file the
  // library left; a job handed over an earlier transfer's file takes that one over first.
  bool OpenTheFile(bool fresh) {
    const int dir = job_.folder->fd;
    const std::string partial = PartialNameOf(job_.name, owner_.handle_);
    std::lock_guard disk(owner_.diskMutex_);
    Disk& state = owner_.disk_;
    if (state.generation != generation_) {
      state = Disk{};
      state.generation = generation_;
      fresh = true;
    }
    if (fresh && job_.handover) fresh = !TakeOver(*job_.handover, partial);
    // A validator too long to keep cannot vouch for a resume.
    if (!resource_.resumable) fresh = true;
    fd_ = OpenPartial(dir, partial, fresh);
    // Bytes another program added, cut or swapped in while paused are not ours to continue.
    if (fd_ >= 0 && !fresh && !resource_.left.Matches(fd_)) {
      ::close(fd_);
      fresh = true;
      fd_ = OpenPartial(dir, partial, fresh);
    }
    resource_.left = Resource::Left{};
    state.haveFile = false;
    if (fd_ < 0) return false;
    if (fresh) resource_ = Resource{};
    struct stat info {};
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0 || ::fstat(fd_, &info) != 0) return false;
    offset_ = end;
    state.haveFile = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.bytes = offset_;
    state.changedNs = NanosecondsOf(info.st_ctim);
    state.settled = true;
    return true;
  }

  // Under diskMutex_, after each change of the file.
  void NoteChange() {
    owner_.disk_.bytes = offset_;
    owner_.disk_.settled = false;
  }

  // Under diskMutex_: takes the partial file an earlier transfer handed over, renamed to this
  // instance's name, when it is still the file its record describes; removes it otherwise.
  bool TakeOver(const Handover& handover, const std::string& partial) {
    const int dir = job_.folder->fd;
    // A checkpoint vouches for its first bytes only: a longer file is cut back to them.
    const auto described = [&](const struct stat& info) {
      return S_ISREG(info.st_mode) && info.st_nlink == 1 && info.st_dev == handover.device &&
             info.st_ino == handover.inode &&
             (handover.checkpoint ? info.st_size >= handover.bytes
                                  : info.st_size == handover.bytes && NanosecondsOf(info.st_ctim) == handover.changedNs);
    };
    struct stat before {};
    struct stat after {};
    const bool taken =
        handover.fits && ::fstatat(dir, handover.partialName.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0 &&
        described(before) && ::renameat(dir, handover.partialName.c_str(), dir, partial.c_str()) == 0 &&
        // Still that file once renamed: nothing was swapped in between.
        ::fstatat(dir, partial.c_str(), &after, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(after.st_mode) &&
        after.st_nlink == 1 && after.st_dev == before.st_dev && after.st_ino == before.st_ino &&
        after.st_size == before.st_size && (!handover.checkpoint || CutBack(partial, handover.bytes, after));
    if (!taken) {
      if (handover.partialName != partial) ::unlinkat(dir, handover.partialName.c_str(), 0);
      return false;
    }
    resource_ = Resource{};
    resource_.judged = true;
    resource_.length = handover.length;
    resource_.etag = handover.etag;
    resource_.lastModified = handover.lastModified;
    resource_.validator = ValidatorOf(handover.etag, handover.lastModified);
    resource_.left.Record(after);
    return true;
  }

  // The renamed partial file, still the file `info` describes, cut to `bytes`; `info` then
  // describes it as cut.
  bool CutBack(const std::string& partial, std::int64_t bytes, struct stat& info) const {
    const int fd = ::openat(job_.folder->fd, partial.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat opened {};
    const bool cut = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_nlink == 1 &&
                     opened.st_dev == info.st_dev && opened.st_ino == info.st_ino &&
                     (opened.st_size == bytes || ::ftruncate(fd, bytes) == 0) && ::fstat(fd, &info) == 0 &&
                     info.st_size == bytes;
    ::close(fd);
    return cut;
  }

  enum class Verdict { Undecided, Accept, Complete, Interrupted, Restart, HttpError, NetworkError, DiskError, SizeMismatch };

  static int CodeOf(Verdict verdict) {
    switch (verdict) {
      case Verdict::Interrupted: return 0;
      case Verdict::Complete: return kStatusComplete;
      case Verdict::DiskError: return kStatusDiskError;
      case Verdict::SizeMismatch: return kStatusSizeMismatch;
      case Verdict::NetworkError: return kStatusNetworkError;
      default: return kStatusHttpError;
    }
  }

  // Under diskMutex_.
  bool Truncate() {
    offset_ = 0;
    const bool done = ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
    NoteChange();
    return done;
  }

  // Empties the file for a request from zero, unless the job was stopped first (a file handed
  // over stays as it was handed over). Undecided when done.
  Verdict TruncateIfWanted() {
    std::lock_guard disk(owner_.diskMutex_);
    if (!owner_.Wanted(generation_)) return Verdict::Interrupted;
    return Truncate() ? Verdict::Undecided : Verdict::DiskError;
  }

  // True once a request arrived that ends this transfer; takes the instance lock only when
  // something was requested since the last look.
  bool Interrupted() {
    const std::uint64_t requests = owner_.requests_.load(std::memory_order_acquire);
    if (requests == seenRequests_) return false;
    seenRequests_ = requests;
    return !owner_.Wanted(generation_);
  }

  // False when libcurl refuses an option: a transfer without all of them does not start.
  [[nodiscard]] bool Configure(const Limits& limits) {
    CURL* easy = owner_.easy_;
    curl_easy_reset(easy);
    requestedFrom_ = offset_;
    range_ = requestedFrom_ > 0 ? std::to_string(requestedFrom_) + "-" : std::string();
    bool ok = true;
    const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, job_.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may go up to https but never down from it.
    set(CURLOPT_REDIR_PROTOCOLS_STR, StartsWithNoCase(job_.url, "https://") ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, limits.maxRedirects);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    set(CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
    set(CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond);
    set(CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!limits.caBundle.empty()) set(CURLOPT_CAINFO, limits.caBundle.c_str());
    set(CURLOPT_USERAGENT, "Tessfetch/1.0");
    set(CURLOPT_BUFFERSIZE, kBufferBytes);
    set(CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    if (!range_.empty()) set(CURLOPT_RANGE, range_.c_str());
    // The server sends the rest only while the file is the one the partial file began with.
    if (headers_ != nullptr) curl_slist_free_all(headers_);
    headers_ = nullptr;
    if (!range_.empty() && !resource_.validator.empty()) {
      headers_ = curl_slist_append(nullptr, ("If-Range: " + resource_.validator).c_str());
      ok = ok && headers_ != nullptr;
      set(CURLOPT_HTTPHEADER, headers_);
    }
    return ok;
  }

  Verdict Attempt() {
    if (!Configure(CurrentLimits())) return Verdict::NetworkError;
    verdict_ = Verdict::Undecided;
    total_ = -1;
    answer_ = AnswerHead{};
    seenRequests_ = owner_.requests_.load(std::memory_order_acquire);
    if (!owner_.Wanted(generation_)) return Verdict::Interrupted;

    CURLM* multi = owner_.multi_;
    if (curl_multi_add_handle(multi, owner_.easy_) != CURLM_OK) return Verdict::NetworkError;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    bool done = false;
    while (!done) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (Interrupted()) {
        verdict_ = Verdict::Interrupted;
        break;
      }
      // Woken at once by curl_multi_wakeup when a request arrives.
      curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
    }
    curl_multi_remove_handle(multi, owner_.easy_);
    return Conclude(result);
  }

  Verdict Conclude(CURLcode result) {
    if (verdict_ == Verdict::Interrupted) return verdict_;
    if (result != CURLE_OK) {
      if (verdict_ != Verdict::Undecided && verdict_ != Verdict::Accept) return verdict_;
      return Verdict::NetworkError;
    }
    if (verdict_ == Verdict::Undecided && !Decide()) return verdict_;
    if (verdict_ != Verdict::Accept) return verdict_;
    if (total_ >= 0 && offset_ != total_) return Verdict::SizeMismatch;
    if (job_.expectedSize > 0 && offset_ != job_.expectedSize) return Verdict::SizeMismatch;
    return Verdict::Complete;
  }

  // True when a 206 of this total continues the file that the partial file began with.
  bool SameResource(std::int64_t total) const {
    if (total < 0) return false;
    const std::int64_t known = resource_.length >= 0 ? resource_.length : job_.expectedSize > 0 ? job_.expectedSize : -1;
    // Without a length to compare, only the validator the server was given can vouch for it.
    return known >= 0 ? total == known : !resource_.validator.empty();
  }

  // True when the 206 carries the validator the first answer carried: a server that ignored
  // If-Range may send the rest of another version with none at all. A weak tag is never sent in
  // If-Range, yet its opaque part still tells versions apart; a date both carry must agree.
  bool CarriesTheFirstValidator() const {
    const auto opaque = [](std::string_view tag) { return StartsWithNoCase(tag, "w/") ? tag.substr(2) : tag; };
    if (!resource_.etag.empty() && (answer_.etag.empty() || opaque(resource_.etag) != opaque(answer_.etag)))
      return false;
    if (resource_.etag.empty() && !resource_.lastModified.empty() && answer_.lastModified.empty()) return false;
    return resource_.lastModified.empty() || answer_.lastModified.empty() ||
           resource_.lastModified == answer_.lastModified;
  }

  // Judges the final response once, at the end of its headers: take its body, restart, or fail.
  bool Decide() {
    if (verdict_ != Verdict::Undecided) return verdict_ == Verdict::Accept;
    long code = 0;
    curl_easy_getinfo(owner_.easy_, CURLINFO_RESPONSE_CODE, &code);
    curl_off_t length = -1;
    curl_easy_getinfo(owner_.easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (answer_.encoded || answer_.lengthsDiffer) {
      // Never asked for: the bytes would be the encoding, not the package, and every length
      // and range would count encoded bytes. Two lengths leave no way to know where it ends.
      verdict_ = Verdict::HttpError;
    } else if (answer_.haveLength && !RepresentableLength(answer_.length)) {
      // libcurl takes a length past its range as none and reads to the close: the file would
      // end wherever the peer stopped.
      verdict_ = Verdict::SizeMismatch;
    } else if (requestedFrom_ > 0 && code == 206) {
      ContentRange range;
      const bool resumes = ParseContentRange(answer_.contentRange, range) && range.first == requestedFrom_ &&
                           SameResource(range.total) && CarriesTheFirstValidator();
      verdict_ = resumes ? Verdict::Accept : Verdict::Restart;
      if (resumes) total_ = range.total;
    } else if (code == 200) {
      // A server that ignores the range sends the whole body: start the file again.
      std::lock_guard disk(owner_.diskMutex_);
      if (!owner_.Wanted(generation_)) {
        verdict_ = Verdict::Interrupted;
      } else {
        verdict_ = (requestedFrom_ == 0 || Truncate()) ? Verdict::Accept : Verdict::DiskError;
        total_ = length;
        resource_.judged = true;
        resource_.length = length;
        resource_.validator = ValidatorOf(answer_.etag, answer_.lastModified);
        resource_.etag = answer_.etag;
        resource_.lastModified = answer_.lastModified;
        resource_.resumable = answer_.etag.size() <= kMaxValidator && answer_.lastModified.size() <= kMaxValidator;
      }
    } else {
      // A resume answered any other way (416, an error) gets one fresh request from zero.
      verdict_ = requestedFrom_ > 0 ? Verdict::Restart : Verdict::HttpError;
    }
    if (verdict_ == Verdict::Accept && job_.expectedSize > 0 && total_ >= 0 && total_ != job_.expectedSize)
      verdict_ = Verdict::SizeMismatch;
    if (verdict_ != Verdict::Accept) return false;
    checkpointedAt_ = offset_;
    ReportPercent();
    return true;
  }

  void ReportPercent() {
    const std::int64_t total = total_ >= 0 ? total_ : job_.expectedSize;
    // 100 only once the file is in place.
    const double exact = total > 0 ? static_cast<double>(offset_) * 100.0 / static_cast<double>(total) : 0.0;
    const int percent = std::clamp(static_cast<int>(exact), 0, 99);
    if (percent == lastPercent_) return;
    lastPercent_ = percent;
    owner_.ReportProgress(generation_, percent, static_cast<float>(exact));
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Once the answer is judged, lines are its trailers.
    if (self.verdict_ != Verdict::Undecided) return bytes;
    if (StartsWithNoCase(line, "http/")) {
      self.answer_ = AnswerHead{};
      self.answer_.inHead = true;
    } else if (!self.answer_.inHead) {
      // Trailers of an answer that curl does not pass on (a redirect's).
    } else if (line == "\r\n" || line == "\n") {
      self.answer_.inHead = false;
      long code = 0;
      curl_easy_getinfo(self.owner_.easy_, CURLINFO_RESPONSE_CODE, &code);
      // Interim answers and redirects that curl follows carry no body of ours.
      if (code < 200 || (code >= 300 && code < 400)) return bytes;
      if (!self.Decide()) return 0;
    } else {
      self.answer_.Take(line);
    }
    return bytes;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* context) {
    auto& self = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    if (self.verdict_ == Verdict::Undecided && !self.Decide()) return 0;
    if (self.verdict_ != Verdict::Accept) return 0;
    {
      // The check and the write under one hold: once KeepPartial has the lock after a Pause,
      // no byte lands behind its back.
      std::lock_guard disk(self.owner_.diskMutex_);
      if (self.Interrupted()) {
        self.verdict_ = Verdict::Interrupted;
        return 0;
      }
      const std::int64_t limit =
          self.total_ >= 0 ? self.total_ : (self.job_.expectedSize > 0 ? self.job_.expectedSize : kMaxUnknownSize);
      if (static_cast<std::int64_t>(bytes) > limit - self.offset_) {
        self.verdict_ = Verdict::SizeMismatch;
        return 0;
      }
      if (!WriteAll(self.fd_, data, bytes)) {
        self.verdict_ = Verdict::DiskError;
        return 0;
      }
      self.offset_ += static_cast<std::int64_t>(bytes);
      self.NoteChange();
    }
    self.Checkpoint();
    self.ReportPercent();
    return bytes;
  }

  // Every step, the bytes so far are offered as a record a later process can resume from after
  // a kill. No sync: a killed process's writes stay in the system's cache, and a sync per step
  // made a fast download wait on the disk (twice the time on loopback); after a power cut the
  // package's own check is the guard.
  void Checkpoint() {
    const std::int64_t total = total_ >= 0 ? total_ : job_.expectedSize;
    if (offset_ - checkpointedAt_ < CheckpointStep(total) || (total > 0 && offset_ >= total)) return;
    if (!resource_.judged || !resource_.resumable || !owner_.disk_.haveFile) return;
    if (!owner_.WantsCheckpoints(generation_)) return;
    checkpointedAt_ = offset_;
    std::string validator;
    const std::wstring partial = job_.wideTarget + L"." + std::to_wstring(owner_.handle_) + L".part";
    if (!record_) record_ = std::make_unique<TessfetchResume>();
    TessfetchResume& record = *record_;
    if (!EncodeValidator(resource_.etag, resource_.lastModified, validator) || validator.size() >= sizeof record.validator ||
        job_.url.size() >= sizeof record.url || partial.size() >= TESSFETCH_RESUME_PATH_CHARS)
      return;
    std::memcpy(record.url, job_.url.c_str(), job_.url.size() + 1);
    std::wmemcpy(record.partialFile, partial.c_str(), partial.size() + 1);
    std::memcpy(record.validator, validator.c_str(), validator.size() + 1);
    record.expectedLength = resource_.length;
    record.bytesWritten = offset_;
    record.device = owner_.disk_.device;
    record.inode = owner_.disk_.inode;
    record.fileSize = offset_;
    record.changeTimeNs = 0;
    record.checkpoint = 1;
    owner_.ReportCheckpoint(generation_, record);
  }

  // The headers of the answer being received that the decision needs.
  struct AnswerHead {
    bool inHead = false;
    // Any Content-Encoding but identity, in any of the answer's lines: the encodings of
    // repeated lines add up, so a later "identity" undoes nothing.
    bool encoded = false;
    bool lengthsDiffer = false;
    bool haveLength = false;
    std::string length;  // the first Content-Length value
    std::string contentRange;
    std::string etag;
    std::string lastModified;

    void Take(std::string_view line) {
      constexpr std::string_view kEncoding = "content-encoding:";
      constexpr std::string_view kLength = "content-length:";
      if (StartsWithNoCase(line, kEncoding)) {
        const std::string_view value = Trim(line.substr(kEncoding.size()));
        encoded = encoded || (!value.empty() && !EqualsNoCase(value, "identity"));
        return;
      }
      if (StartsWithNoCase(line, kLength)) {
        TakeLength(Trim(line.substr(kLength.size())));
        return;
      }
      const std::pair<std::string_view, std::string*> wanted[] = {
          {"etag:", &etag},
          {"last-modified:", &lastModified},
      };
      for (const auto& [name, value] : wanted) {
        if (StartsWithNoCase(line, name)) *value = std::string(Trim(line.substr(name.size())).substr(0, kMaxValidator + 1));
      }
      constexpr std::string_view kRange = "content-range:";
      if (StartsWithNoCase(line, kRange)) contentRange = std::string(Trim(line.substr(kRange.size())).substr(0, kMaxHeaderValue + 1));
    }
    // Every length of the answer, in repeated lines or a list, must be the same one.
    void TakeLength(std::string_view values) {
      for (;;) {
        const auto comma = values.find(',');
        const std::string_view value = Trim(values.substr(0, comma));
        if (!haveLength) length = std::string(value.substr(0, kMaxHeaderValue + 1));
        else if (value != length) lengthsDiffer = true;
        haveLength = true;
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
      }
    }
  };

  Instance& owner_;
  const std::uint64_t generation_;
  const Job& job_;
  Resource& resource_;
  curl_slist* headers_ = nullptr;
  int fd_ = -1;
  std::int64_t offset_ = 0;         // bytes in the partial file
  std::int64_t requestedFrom_ = 0;  // where the current request's body starts
  std::int64_t total_ = -1;         // whole length the server announced; -1 unknown
  std::string range_;
  AnswerHead answer_;
  Verdict verdict_ = Verdict::Undecided;
  int lastPercent_ = -1;
  std::uint64_t seenRequests_ = 0;
  std::int64_t checkpointedAt_ = 0;          // offset of the last checkpoint (or where the body began)
  std::unique_ptr<TessfetchResume> record_;  // the checkpoint's record, made once
};

void Instance::Resource::Left::Record(int fd, std::int64_t bytes) {
  struct stat info {};
  known = ::fstat(fd, &info) == 0 && info.st_size == bytes;
  if (known) Record(info);
}

void Instance::Resource::Left::Record(const struct stat& info) {
  known = true;
  device = info.st_dev;
  inode = info.st_ino;
  size = info.st_size;
  changedSeconds = info.st_ctim.tv_sec;
  changedNanoseconds = info.st_ctim.tv_nsec;
}

// The same file (device and inode), of the size we left, and changed by nobody since (its
// status change time, which no program can set back).
bool Instance::Resource::Left::Matches(int fd) const {
  struct stat info {};
  return known && ::fstat(fd, &info) == 0 && info.st_dev == device && info.st_ino == inode && info.st_size == size &&
         info.st_ctim.tv_sec == changedSeconds && info.st_ctim.tv_nsec == changedNanoseconds;
}

Instance::Instance(int handle) : handle_(handle) {}

Instance::~Instance() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  // Only now is the TLS library done with the instance. The last reference may be a caller's
  // whose Free raced exit rather than the thread's, so exit waits for this and not the thread.
  std::lock_guard lock(Threads().mutex);
  Threads().live.erase(handle_);
  Threads().changed.notify_all();
}

std::shared_ptr<Instance> Instance::Create(int handle) {
  // Freed instances leave their threads behind; each new one reaps them.
  JoinEndedThreads();
  std::shared_ptr<Instance> instance(new Instance(handle));
  instance->multi_ = curl_multi_init();
  instance->easy_ = curl_easy_init();
  if (instance->multi_ == nullptr || instance->easy_ == nullptr) {
    std::printf("couldn't init curl\n");
    std::fflush(stdout);
    return nullptr;
  }
  {
    std::lock_guard lock(Threads().mutex);
    Threads().live.insert(handle);
  }
  try {
    std::thread thread([self = instance]() mutable {
      self->Run();
      self.reset();
    });
    std::lock_guard lock(Threads().mutex);
    Threads().unjoined.emplace(handle, std::move(thread));
  } catch (const std::system_error&) {
    std::lock_guard lock(Threads().mutex);
    Threads().live.erase(handle);
    return nullptr;
  }
  return instance;
}

void Instance::Poke() {
  requests_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  curl_multi_wakeup(multi_);
}

void Instance::SetProgressCallback(TessfetchProgressCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  if (freed_) return;
  progress_ = callback;
  progressContext_ = context;
}

void Instance::SetStatusCallback(TessfetchStatusCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  if (freed_) return;
  status_ = callback;
  statusContext_ = context;
}

void Instance::SetCheckpointCallback(TessfetchCheckpointCallback callback, void* context) {
  std::lock_guard lock(mutex_);
  if (freed_) return;
  checkpoint_ = callback;
  checkpointContext_ = context;
}

void Instance::Open(Job job) {
  std::lock_guard lock(mutex_);
  if (freed_) return;
  DropUnreportedTarget();
  ++generation_;
  job_ = std::move(job);
  paused_ = cancelled_ = finished_ = false;
  Poke();
}

void Instance::Pause() {
  std::lock_guard lock(mutex_);
  if (generation_ == 0 || finished_ || cancelled_ || paused_) return;
  paused_ = true;
  Poke();
}

void Instance::Continue() {
  std::lock_guard lock(mutex_);
  if (!paused_) return;
  paused_ = false;
  Poke();
}

void Instance::Cancel() {
  std::lock_guard lock(mutex_);
  if (generation_ == 0 || finished_ || cancelled_) return;
  cancelled_ = true;
  paused_ = false;
  DropUnreportedTarget();
  Poke();
}

bool Instance::KeepPartial(TessfetchResume& facts) {
  // Disk first: a write the transfer thread began before the Pause ends before we look.
  std::lock_guard disk(diskMutex_);
  std::lock_guard lock(mutex_);
  if (freed_ || generation_ == 0 || !paused_ || cancelled_ || finished_ || inPlace_ || !job_.valid || !job_.folder)
    return false;
  const Resource& resource = disk_.resource;
  if (disk_.generation != generation_ || !disk_.haveFile || disk_.bytes <= 0 || !resource.judged || !resource.resumable)
    return false;
  std::string validator;
  if (!EncodeValidator(resource.etag, resource.lastModified, validator) || validator.size() >= sizeof facts.validator)
    return false;
  const std::wstring partial = job_.wideTarget + L"." + std::to_wstring(handle_) + L".part";
  if (job_.url.size() >= sizeof facts.url || partial.size() >= TESSFETCH_RESUME_PATH_CHARS) return false;
  // Only the file the transfer wrote, as it wrote it: one changed while paused is not handed on.
  // Unsettled, the thread has not yet looked since its last write, which came right before the
  // Pause: the file is as that write left it.
  struct stat info {};
  if (::fstatat(job_.folder->fd, PartialNameOf(job_.name, handle_).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_dev != disk_.device || info.st_ino != disk_.inode ||
      info.st_size != disk_.bytes || (disk_.settled && NanosecondsOf(info.st_ctim) != disk_.changedNs))
    return false;
  std::memcpy(facts.url, job_.url.c_str(), job_.url.size() + 1);
  std::wmemcpy(facts.partialFile, partial.c_str(), partial.size() + 1);
  std::memcpy(facts.validator, validator.c_str(), validator.size() + 1);
  facts.expectedLength = resource.length;
  facts.bytesWritten = disk_.bytes;
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.fileSize = info.st_size;
  facts.changeTimeNs = NanosecondsOf(info.st_ctim);
  facts.checkpoint = 0;
  // Over for this instance, as if cancelled, but the file is no longer ours to remove.
  keptGeneration_ = generation_;
  cancelled_ = true;
  paused_ = false;
  Poke();
  return true;
}

void Instance::DropUnreportedTarget() {
  if (!inPlace_) return;
  inPlace_ = false;
  if (job_.folder) ::unlinkat(job_.folder->fd, job_.name.c_str(), 0);
}

void Instance::Free() {
  Job job;
  bool kept = false;
  {
    std::lock_guard lock(mutex_);
    if (freed_) return;
    freed_ = true;
    progress_ = nullptr;
    status_ = nullptr;
    checkpoint_ = nullptr;
    DropUnreportedTarget();
    job = job_;
    kept = keptGeneration_ != 0 && keptGeneration_ == generation_;
    Poke();
  }
  // Here rather than on the transfer thread, which may still be ending when the process exits.
  if (!kept) UnlinkPartial(job);
}

bool Instance::Wanted(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return !freed_ && generation == generation_ && !paused_ && !cancelled_;
}

void Instance::ReportProgress(std::uint64_t generation, int percent, float value) {
  TessfetchProgressCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (freed_ || generation != generation_ || paused_ || cancelled_ || finished_) return;
    callback = progress_;
    context = progressContext_;
  }
  if (callback != nullptr) callback(handle_, value, percent, context);
}

bool Instance::WantsCheckpoints(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  return checkpoint_ != nullptr && !freed_ && generation == generation_ && !paused_ && !cancelled_ && !finished_;
}

void Instance::ReportCheckpoint(std::uint64_t generation, const TessfetchResume& record) {
  TessfetchCheckpointCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (freed_ || generation != generation_ || paused_ || cancelled_ || finished_) return;
    callback = checkpoint_;
    context = checkpointContext_;
  }
  if (callback != nullptr) callback(handle_, &record, context);
}

void Instance::UnlinkPartial(const Job& job) const {
  if (!job.valid || !job.folder) return;
  ::unlinkat(job.folder->fd, PartialNameOf(job.name, handle_).c_str(), 0);
}

void Instance::RemovePartial(std::uint64_t generation, const Job& job) {
  {
    // Once kept, a job stays kept: reading it first is enough.
    std::lock_guard lock(mutex_);
    if (keptGeneration_ == generation) return;
  }
  UnlinkPartial(job);
}

bool Instance::RunTransfer(std::uint64_t generation, const Job& job, bool fresh) {
  if (!job.valid) return Finish(generation, job, kStatusBadRequest);
  bool inPlace = false;
  {
    std::lock_guard lock(mutex_);
    inPlace = inPlace_ && generation == generation_;
  }
  // Paused just as it completed: the file is whole and only its report is due.
  if (inPlace) return Finish(generation, job, kStatusComplete);
  Transfer transfer(*this, generation, job);
  const int code = transfer.Run(fresh);
  if (code == 0) return true;
  return Finish(generation, job, code);
}

Instance::Claim Instance::ClaimCallback(std::uint64_t generation, bool status, void*& context,
                                        TessfetchProgressCallback& progress, TessfetchStatusCallback& report) {
  std::lock_guard lock(mutex_);
  if (freed_ || generation != generation_ || cancelled_) return Claim::Stopped;
  if (paused_) return Claim::Paused;
  if (status) {
    finished_ = true;
    inPlace_ = false;
    report = status_;
    context = statusContext_;
  } else {
    progress = progress_;
    context = progressContext_;
  }
  return Claim::Granted;
}

Instance::Claim Instance::PutInPlace(std::uint64_t generation, const Job& job) {
  std::lock_guard lock(mutex_);
  if (freed_ || generation != generation_ || cancelled_) return Claim::Stopped;
  if (paused_) return Claim::Paused;
  if (inPlace_) return Claim::Granted;
  // A 301 promises the file at the target's path: not when that path no longer leads here.
  if (!job.folder->InPlace()) return Claim::Refused;
  // Under the lock, so that a Cancel or Free either comes first or finds the file in place.
  const int dir = job.folder->fd;
  if (::renameat(dir, PartialNameOf(job.name, handle_).c_str(), dir, job.name.c_str()) != 0) return Claim::Refused;
  inPlace_ = true;
  return Claim::Granted;
}

// Each callback is claimed under the lock just before it is made, so once Pause, Cancel or
// Free has returned none starts: a transfer stopped as it completed reports nothing.
bool Instance::Finish(std::uint64_t generation, const Job& job, int code) {
  void* context = nullptr;
  TessfetchProgressCallback progress = nullptr;
  TessfetchStatusCallback status = nullptr;
  if (code == kStatusComplete && job.valid) {
    switch (PutInPlace(generation, job)) {
      case Claim::Stopped:
        RemovePartial(generation, job);
        return false;
      case Claim::Paused:
        return true;
      case Claim::Refused:
        code = kStatusDiskError;
        break;
      case Claim::Granted:
        if (ClaimCallback(generation, false, context, progress, status) == Claim::Granted && progress != nullptr)
          progress(handle_, 100.0f, 100, context);
        break;
    }
  }
  switch (ClaimCallback(generation, true, context, progress, status)) {
    case Claim::Paused:
      return true;
    case Claim::Stopped:
      if (code != kStatusComplete) RemovePartial(generation, job);
      return false;
    default:
      break;
  }
  if (code != kStatusComplete) RemovePartial(generation, job);
  if (status != nullptr) status(handle_, code, context);
  return false;
}

Instance::Request Instance::WaitForRequest(bool haveJob, std::uint64_t seenGeneration) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] {
    return freed_ || generation_ != seenGeneration || (haveJob && (cancelled_ || !paused_));
  });
  Request request;
  request.seenKept = seenGeneration != 0 && keptGeneration_ == seenGeneration;
  if (freed_) return request;
  if (generation_ != seenGeneration) {
    request.next = Next::Start;
    request.job = job_;
    request.generation = generation_;
    return request;
  }
  request.next = cancelled_ ? Next::Drop : Next::Resume;
  return request;
}

void Instance::Run() {
  Job job;
  std::uint64_t generation = 0;
  bool haveJob = false;
  for (;;) {
    Request request = WaitForRequest(haveJob, generation);
    // A file handed over is left where it is.
    const bool ownsPartial = haveJob && !request.seenKept;
    switch (request.next) {
      case Next::Exit:
        if (ownsPartial) UnlinkPartial(job);
        return;
      case Next::Start:
        if (ownsPartial && PartialPathOf(job.target, handle_) != PartialPathOf(request.job.target, handle_))
          UnlinkPartial(job);
        job = std::move(request.job);
        generation = request.generation;
        haveJob = RunTransfer(generation, job, true);
        break;
      case Next::Drop:
        if (ownsPartial) UnlinkPartial(job);
        haveJob = false;
        break;
      case Next::Resume:
        haveJob = RunTransfer(generation, job, false);
        break;
    }
  }
}

int LiveTransferThreads() {
  std::lock_guard lock(Threads().mutex);
  return static_cast<int>(Threads().live.size());
}

bool WaitForTransferThreads(std::chrono::milliseconds limit) {
  bool ended = false;
  {
    std::unique_lock lock(Threads().mutex);
    ended = Threads().changed.wait_for(lock, limit, [] { return Threads().live.empty(); });
  }
  JoinEndedThreads();
  return ended;
}

bool WaitForTransferThread(int handle, std::chrono::milliseconds limit) {
  std::unique_lock lock(Threads().mutex);
  return Threads().changed.wait_for(lock, limit, [&] { return Threads().live.count(handle) == 0; });
}

}  // namespace tessaly::fetch
