#include "catalogclient/ImageDownload.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>

#include "catalogclient/shared/Request.h"

namespace tessnet {
namespace {

// Counts the calls of EndImagesInFlight; a fetch that saw another count at its start ends.
std::atomic<std::uint64_t> gEndings{0};

int EndedSince(void* startCount, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return gEndings.load() != *static_cast<const std::uint64_t*>(startCount) ? 1 : 0;
}

struct PartialFile {
  std::filesystem::path path;
  std::FILE* file = nullptr;
  std::uint64_t written = 0;
  bool tooLarge = false;
};

// A name no other caller uses, beside the target so that the final rename stays on one disk.
[[nodiscard]] bool CreatePartial(const std::filesystem::path& target, PartialFile& partial) {
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".part-%08x%08x", random(), random());
    std::filesystem::path candidate = target;
    candidate += suffix;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    partial.file = ::fdopen(fd, "wb");
    if (partial.file == nullptr) {
      ::close(fd);
      ::unlink(candidate.c_str());
      return false;
    }
    partial.path = std::move(candidate);
    return true;
  }
  return false;
}

std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* partial = static_cast<PartialFile*>(userdata);
  const std::size_t length = size * count;
  if (data == nullptr || partial == nullptr || partial->file == nullptr) return 0;
  if (length > kImageCeiling - partial->written) {
    partial->tooLarge = true;
    return 0;  // ends the transfer as a write error
  }
  const std::size_t wrote = std::fwrite(data, 1, length, partial->file);
  partial->written += wrote;
  return wrote;
}

// Moves the finished file into place unless the target exists by now.
[[nodiscard]] bool PlaceWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without the flag: a hard link fails the same way on an existing target.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool IsSuccessStatus(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status < 300;
}

// One image from its start to its end: the file its body goes to, and the count of endings it
// started under.
struct ImageTransfer {
  std::filesystem::path target;
  PartialFile partial;
  std::uint64_t startCount = 0;
};

// False when there is nothing to fetch: the target exists, or no file can be made beside it.
[[nodiscard]] bool BeginTransfer(const std::filesystem::path& target, ImageTransfer& transfer) {
  transfer = ImageTransfer{};
  if (target.empty()) return false;
  std::error_code error;
  if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) return false;
  if (!CreatePartial(target, transfer.partial)) return false;
  transfer.target = target;
  transfer.startCount = gEndings.load();
  return true;
}

void AttachTransfer(CURL* handle, const Settings& settings, const std::string& url, ImageTransfer& transfer) {
  webclient::ApplyCommonOptions(handle, url, settings);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer.partial);
  // libcurl calls this at least about once a second, even while the peer sends nothing.
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &EndedSince);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer.startCount);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
}

// Nothing of a transfer stays behind in a kept handle.
void DetachTransfer(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
}

bool EndTransfer(ImageTransfer& transfer, bool delivered) {
  const bool closed = std::fclose(transfer.partial.file) == 0;
  transfer.partial.file = nullptr;
  // The target may have appeared meanwhile; it is never replaced.
  if (delivered && closed && PlaceWithoutReplacing(transfer.partial.path, transfer.target)) return true;
  ::unlink(transfer.partial.path.c_str());
  return false;
}

// One batch's machinery: the multi handle keeps the connections and the CA store for the batch's
// transfers, and each place in flight has its easy handle. All of it goes with the batch: a
// program fetches its images in one batch, and kept connections would only hold memory.
class BatchHandles {
 public:
  BatchHandles() = default;
  BatchHandles(const BatchHandles&) = delete;
  BatchHandles& operator=(const BatchHandles&) = delete;
  ~BatchHandles() {
    places_ = {};  // easy handles go before the multi handle that holds their connections
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  // Null when libcurl is out of memory.
  [[nodiscard]] CURLM* Multi() {
    if (multi_ == nullptr && webclient::NewHandle()) multi_ = curl_multi_init();
    return multi_;
  }

  // The place's handle reset to libcurl's defaults, or null.
  [[nodiscard]] CURL* Place(std::size_t place) {
    webclient::CurlHandle& handle = places_[place];
    if (handle) curl_easy_reset(handle.get());
    else handle = webclient::NewHandle();
    return handle.get();
  }

 private:
  CURLM* multi_ = nullptr;
  std::array<webclient::CurlHandle, kImageBatchWidth> places_;
};

// One after another, for a batch whose machinery could not be made.
std::size_t DownloadEachImage(const Settings& settings, const std::vector<ImageTask>& tasks,
                              const std::function<bool()>& stop) {
  const std::uint64_t batchStart = gEndings.load();
  std::size_t next = 0;
  while (next < tasks.size() && gEndings.load() == batchStart && !(stop && stop())) {
    (void)DownloadImage(settings, tasks[next].target, tasks[next].url);
    ++next;
  }
  return next;
}

}  // namespace

void EndImagesInFlight() { gEndings.fetch_add(1); }

bool DownloadImage(const Settings& settings, const std::filesystem::path& target, const std::string& url) {
  ImageTransfer transfer;
  if (!BeginTransfer(target, transfer)) return false;
  bool delivered = false;
  // Images come one after another from the same servers: a kept connection saves a connect and
  // a TLS handshake on each.
  if (CURL* handle = webclient::ThreadHandle()) {
    AttachTransfer(handle, settings, url, transfer);
    delivered = webclient::Perform(handle) == webclient::Delivery::Delivered && IsSuccessStatus(handle);
    DetachTransfer(handle);
  }
  return EndTransfer(transfer, delivered);
}

std::size_t DownloadImages(const Settings& settings, const std::vector<ImageTask>& tasks,
                           const std::function<bool()>& stop) {
  BatchHandles handles;
  CURLM* multi = handles.Multi();
  if (multi == nullptr) return DownloadEachImage(settings, tasks, stop);

  struct Place {
    CURL* handle = nullptr;  // set while a transfer is in flight
    ImageTransfer transfer;
  };
  std::array<Place, kImageBatchWidth> places;
  std::size_t inFlight = 0;
  std::size_t next = 0;
  const std::uint64_t batchStart = gEndings.load();
  bool stopping = false;
  const auto mayStart = [&] {
    if (!stopping && (gEndings.load() != batchStart || (stop && stop()))) stopping = true;
    return !stopping;
  };

  for (;;) {
    for (std::size_t i = 0; i < places.size(); ++i) {
      Place& place = places[i];
      while (place.handle == nullptr && next < tasks.size() && mayStart()) {
        const ImageTask& task = tasks[next++];
        if (!BeginTransfer(task.target, place.transfer)) continue;
        CURL* handle = handles.Place(i);
        if (handle == nullptr) {
          (void)EndTransfer(place.transfer, false);
          continue;
        }
        AttachTransfer(handle, settings, task.url, place.transfer);
        if (curl_multi_add_handle(multi, handle) != CURLM_OK) {
          DetachTransfer(handle);
          (void)EndTransfer(place.transfer, false);
          continue;
        }
        place.handle = handle;
        ++inFlight;
      }
    }
    if (inFlight == 0) break;

    int running = 0;
    curl_multi_perform(multi, &running);
    bool ended = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* handle = message->easy_handle;
      const bool delivered = message->data.result == CURLE_OK && IsSuccessStatus(handle);
      for (Place& place : places) {
        if (place.handle != handle) continue;
        curl_multi_remove_handle(multi, handle);
        DetachTransfer(handle);
        (void)EndTransfer(place.transfer, delivered);
        place.handle = nullptr;
        --inFlight;
        ended = true;
      }
    }
    // libcurl shortens the wait to its own next time limit; a second at most, so that an
    // ending is seen by the transfers' progress calls.
    if (!ended) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  return next;
}

}  // namespace tessnet
