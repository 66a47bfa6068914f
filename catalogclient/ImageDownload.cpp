#include "catalogclient/ImageDownload.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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

}  // namespace

void EndImagesInFlight() { gEndings.fetch_add(1); }

bool DownloadImage(const Settings& settings, const std::filesystem::path& target, const std::string& url) {
  std::error_code error;
  if (std::filesystem::symlink_status(target, error).type() != std::filesystem::file_type::not_found) return false;

  PartialFile partial;
  if (!CreatePartial(target, partial)) return false;

  std::uint64_t startCount = gEndings.load();
  bool fetched = false;
  // Images come one after another from the same servers (the loading's icons, the image
  // thread's hundreds): a kept connection saves a connect and a TLS handshake on each.
  if (CURL* handle = webclient::ThreadHandle()) {
    webclient::ApplyCommonOptions(handle, url, settings);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &WriteToFile);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &partial);
    // libcurl calls this at least about once a second, even while the peer sends nothing.
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &EndedSince);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &startCount);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    fetched = webclient::Perform(handle) == webclient::Delivery::Delivered && IsSuccessStatus(handle);
    // Nothing of this call stays behind in the kept handle.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
  }
  const bool closed = std::fclose(partial.file) == 0;
  partial.file = nullptr;
  // The target may have appeared meanwhile; it is never replaced.
  if (fetched && closed && PlaceWithoutReplacing(partial.path, target)) return true;
  ::unlink(partial.path.c_str());
  return false;
}

}  // namespace tessnet
