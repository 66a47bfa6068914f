// Fetching one icon or screenshot into a file of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogclient/Settings.h"

namespace tessnet {

// Larger bodies are not images the program can show; the transfer is abandoned.
inline constexpr std::uint64_t kImageCeiling = 64ull * 1024 * 1024;

// True when `url` answered 2xx and its whole body now sits in a newly created file at
// `target`. An existing file or folder is never replaced and nothing is fetched for it; the
// body goes to a file beside the target first, so a failed fetch leaves nothing behind.
// An image being fetched when this is called ends within about a second, as a failed fetch;
// images asked for afterwards are fetched as usual.
void EndImagesInFlight();

[[nodiscard]] bool DownloadImage(const Settings& settings, const std::filesystem::path& target,
                                 const std::string& url);

// How many images of one batch are in flight at a time.
inline constexpr std::size_t kImageBatchWidth = 6;

struct ImageTask {
  std::filesystem::path target;
  std::string url;
};

// Fetches each task as DownloadImage does, up to kImageBatchWidth side by side on the calling
// thread over connections kept for the batch, started in order. `stop` (may be empty) is asked
// before each start; what is in flight then still ends. EndImagesInFlight ends the whole batch.
// Returns how many tasks were taken up, counting those that needed no fetch.
std::size_t DownloadImages(const Settings& settings, const std::vector<ImageTask>& tasks,
                           const std::function<bool()>& stop);

}  // namespace tessnet
