// The folders that hold the applications' files: one folder per application, made when a file
// goes into it, and tidied at start of what the program left unfinished.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "catalog/AppCatalog.h"

namespace tessaly {

// Whether files can be made in `folder` or, while it is missing, in the nearest folder above it
// that exists. Nothing is made.
bool CanWriteUnder(const std::filesystem::path& folder);

// Fetches one image with `fetch`, making its application folder first when it is missing; a
// folder made for a fetch that brought nothing is removed again.
bool FetchImageInto(ImageFetcher fetch, ImageRequest& request);
// The same for a batch: the missing folders are made before it, those left empty removed after.
std::size_t FetchImagesInto(ImageBatchFetcher fetch, std::vector<ImageRequest>& requests, bool (*stop)(void*),
                            void* context);

// The names the program gives its unfinished files: an image's "<name>.part-<16 hex digits>"
// and a package's "<name>.<handle>.part".
bool IsProgramPartialName(std::string_view name);

// Partial files a later start may still continue; they stay.
using KeepPartial = std::function<bool(const std::filesystem::path& partial)>;

enum class FolderOwner {
  Program,  // the program's own folder: an empty application folder there is the program's
  User,     // a folder the user chose: an application folder goes only when emptied here
};

struct TidyCounts {
  std::size_t partials = 0;
  std::size_t folders = 0;
};

// Removes the program's unfinished files from the application folders directly inside `folder`
// (regular files of those names only, unless `keep` says so), then the application folders
// left empty. Links inside are never followed and nothing outside `folder` is touched.
TidyCounts TidyDownloadFolder(const std::filesystem::path& folder, FolderOwner owner, const KeepPartial& keep);

}  // namespace tessaly
