/*
 * Reads the catalog from disk and turns it into the text sent to clients. LoadCatalog guarantees
 * an object whose "data" is an array, and ListAnswer relies on that shape when it walks the
 * entries. ListAnswer works on a copy and needs the final service address, which BaseUrl builds
 * from scheme, host and port.
 */
#include "service/src/CatalogData.h"

#include <json/reader.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "service/src/ReportLog.h"

namespace tessaly::service {
namespace {

namespace fs = std::filesystem;

bool IsRelative(const std::string& reference) {
  // An empty reference doesn't count as relative, so Absolute leaves it empty instead of turning
  // it into the bare service address.
  return !reference.empty() && reference.find("://") == std::string::npos;
}

std::string Absolute(const std::string& reference, const std::string& baseUrl) {
  if (!IsRelative(reference)) return reference;
  return baseUrl + (reference.front() == '/' ? "" : "/") + reference;
}

}  // namespace

bool LoadCatalog(const fs::path& dataDir, Json::Value& catalog, std::string& error) {
  const fs::path path = dataDir / "catalog.json";
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    catalog = Json::Value(Json::objectValue);
    catalog["msg"] = "success";
    catalog["token"] = "";
    catalog["data"] = Json::Value(Json::arrayValue);
    return true;
  }
  // The size is checked before reading, because the whole file is then held in memory.
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCatalogBytes) {
    error = path.string() + " is unreadable or larger than 16 MiB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string body = text.str();
  std::string parseError;
  if (!reader->parse(body.data(), body.data() + body.size(), &catalog, &parseError)) {
    error = path.string() + ": " + parseError;
    return false;
  }
  // The type test must come first, since looking up a member by name is only valid on an object or
  // null.
  if (!catalog.isObject() || !catalog["data"].isArray()) {
    error = path.string() + ": expected an object with a \"data\" array";
    return false;
  }
  return true;
}

std::string ListAnswer(const Json::Value& catalog, const fs::path& dataDir, const std::string& baseUrl) {
  Json::Value answer = catalog;
  for (Json::Value& app : answer["data"]) {
    if (!app.isObject()) continue;
    // Only members that are there are touched: the answer must not gain nulls.
    const bool hasUrl = app.isMember("url") && app["url"].isString();
    // This must run before the loop below makes "url" absolute; after that the entry no longer
    // looks relative and no file could be found from it.
    if (hasUrl && IsRelative(app["url"].asString()) && !app.isMember("size")) {
      std::error_code ec;
      const auto bytes = fs::file_size(dataDir / app["url"].asString(), ec);
      // The size is stored as a string, so 1024 bytes becomes "1024". If the file can't be
      // measured, the entry simply stays without a size.
      if (!ec) app["size"] = std::to_string(bytes);
    }
    for (const char* key : {"url", "icon"}) {
      if (app.isMember(key) && app[key].isString()) app[key] = Absolute(app[key].asString(), baseUrl);
    }
    if (app.isMember("imgs") && app["imgs"].isArray()) {
      for (Json::Value& img : app["imgs"]) {
        if (img.isString()) img = Absolute(img.asString(), baseUrl);
      }
    }
  }
  return OneLine(answer);
}

std::string BaseUrl(const std::string& scheme, const std::string& host, int port) {
  std::string shown = host;
  // A wildcard address can be listened on but is no destination for clients, so the loopback
  // address of the same family stands in for it.
  if (host == "0.0.0.0" || host.empty()) shown = "127.0.0.1";
  if (host == "::") shown = "::1";
  if (shown.find(':') != std::string::npos) shown = "[" + shown + "]";
  return scheme + "://" + shown + ":" + std::to_string(port);
}

}  // namespace tessaly::service
