#include "catalog/DownloadFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <set>
#include <string>
#include <system_error>

#include "common/Text.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The folder of the file at `localPath`; empty when the text cannot be converted.
fs::path FolderOf(const std::wstring& localPath) {
  try {
    return fs::path(ToNarrow(localPath)).parent_path();
  } catch (const std::exception&) {
    return {};
  }
}

// True when this call made `folder` (and any missing folder above it).
bool MakeFolder(const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  return fs::create_directories(folder, error) && !error;
}

void RemoveIfEmpty(const fs::path& folder) { (void)::rmdir(folder.c_str()); }

bool AllOf(std::string_view text, bool (*test)(int)) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!test(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(int c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

// Visits the entries of the open folder `fd` (closed at the end), not "." and "..".
template <typename Visit>
void EachEntry(int fd, Visit visit) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    visit(std::string(name));
  }
  ::closedir(dir);
}

bool IsKind(int folder, const std::string& name, mode_t kind) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && (info.st_mode & S_IFMT) == kind;
}

}  // namespace

bool CanWriteUnder(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0) return S_ISDIR(info.st_mode) && ::access(at.c_str(), W_OK | X_OK) == 0;
    if (errno != ENOENT) return false;
    if (at == at.parent_path()) break;
  }
  return false;
}

bool FetchImageInto(ImageFetcher fetch, ImageRequest& request) {
  if (fetch == nullptr) return false;
  const fs::path folder = FolderOf(request.localPath);
  const bool made = MakeFolder(folder);
  const bool fetched = fetch(&request);
  if (made && !fetched) RemoveIfEmpty(folder);
  return fetched;
}

std::size_t FetchImagesInto(ImageBatchFetcher fetch, std::vector<ImageRequest>& requests, bool (*stop)(void*),
                            void* context) {
  if (fetch == nullptr) return 0;
  std::set<fs::path> made;
  for (const ImageRequest& request : requests) {
    const fs::path folder = FolderOf(request.localPath);
    if (!made.count(folder) && MakeFolder(folder)) made.insert(folder);
  }
  const std::size_t taken = fetch(&requests, stop, context);
  for (const fs::path& folder : made) RemoveIfEmpty(folder);
  return taken;
}

bool IsProgramPartialName(std::string_view name) {
  constexpr std::string_view kImageMark = ".part-";
  constexpr size_t kImageDigits = 16;
  if (name.size() > kImageMark.size() + kImageDigits) {
    const size_t mark = name.size() - kImageDigits - kImageMark.size();
    if (mark > 0 && name.substr(mark, kImageMark.size()) == kImageMark &&
        AllOf(name.substr(mark + kImageMark.size()), &IsLowerHex))
      return true;
  }
  constexpr std::string_view kPackageEnd = ".part";
  if (name.size() <= kPackageEnd.size() || name.substr(name.size() - kPackageEnd.size()) != kPackageEnd) return false;
  const std::string_view rest = name.substr(0, name.size() - kPackageEnd.size());
  const size_t dot = rest.rfind('.');
  return dot != std::string_view::npos && dot > 0 && AllOf(rest.substr(dot + 1), &IsDigit);
}

TidyCounts TidyDownloadFolder(const fs::path& folder, FolderOwner owner, const KeepPartial& keep) {
  TidyCounts counts;
  if (folder.empty()) return counts;
  // The folder itself may be a link the user made; below it nothing is followed.
  const int root = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return counts;
  const int rootForRemoval = ::dup(root);
  EachEntry(root, [&](const std::string& app) {
    if (rootForRemoval < 0 || !IsKind(rootForRemoval, app, S_IFDIR)) return;
    const int appFd = ::openat(rootForRemoval, app.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (appFd < 0) return;
    const int appForRemoval = ::dup(appFd);
    bool emptied = false;
    EachEntry(appFd, [&](const std::string& file) {
      if (appForRemoval < 0 || !IsProgramPartialName(file) || !IsKind(appForRemoval, file, S_IFREG)) return;
      if (keep && keep(folder / app / file)) return;
      if (::unlinkat(appForRemoval, file.c_str(), 0) == 0) {
        ++counts.partials;
        emptied = true;
      }
    });
    if (appForRemoval >= 0) ::close(appForRemoval);
    // Only an empty folder goes; one that holds anything stays.
    if ((owner == FolderOwner::Program || emptied) && ::unlinkat(rootForRemoval, app.c_str(), AT_REMOVEDIR) == 0)
      ++counts.folders;
  });
  if (rootForRemoval >= 0) ::close(rootForRemoval);
  return counts;
}

}  // namespace tessaly
