// Fetching one icon or screenshot into a file of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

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

}  // namespace tessnet
