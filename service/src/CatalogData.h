// The data folder's catalog.json, turned into the list answer for one service address.
#pragma once

#include <json/value.h>

#include <filesystem>
#include <string>

namespace tessaly::service {

inline constexpr std::uintmax_t kMaxCatalogBytes = 16 * 1024 * 1024;

// Reads DIR/catalog.json (an object with "msg", "token" and "data"); a missing file gives an
// empty catalog. False with the reason when it is too large, not JSON or of the wrong shape.
[[nodiscard]] bool LoadCatalog(const std::filesystem::path& dataDir, Json::Value& catalog, std::string& error);

// The list answer: relative "url", "icon" and "imgs" entries become baseUrl + "/" + entry, and a
// missing "size" of a local package becomes its byte count.
std::string ListAnswer(const Json::Value& catalog, const std::filesystem::path& dataDir, const std::string& baseUrl);

// "https://127.0.0.1:18443": the address clients use for a service listening on host:port.
std::string BaseUrl(const std::string& scheme, const std::string& host, int port);

}  // namespace tessaly::service
