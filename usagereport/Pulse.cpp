#include "usagereport/Pulse.h"

#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tesspulse {
namespace {

using tessaly::platform::CodePage;

// Guards gDownloadAddress; taken alone, never across a request or a child process.
std::mutex gAddressLock;
std::string gDownloadAddress;

void AppendQuoted(const std::string& text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* userdata) {
  const std::size_t length = size * count;
  auto* answer = static_cast<std::string*>(userdata);
  if (answer != nullptr && data != nullptr && length < kAnswerCeiling - answer->size()) {
    answer->append(data, length);
  }
  return length;
}

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool ReadJson(std::string_view text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = true;
  builder["allowTrailingCommas"] = false;
  builder["allowSingleQuotes"] = false;
  builder["failIfExtra"] = false;
  builder["skipBom"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  try {
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace

std::string StyledObject(const std::map<std::string, std::string>& members) {
  if (members.empty()) return "{}\n";
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    out += first ? "\n   " : ",\n   ";
    first = false;
    AppendQuoted(name, out);
    out += " : ";
    AppendQuoted(value, out);
  }
  out += "\n}\n";
  return out;
}

Delivery PostToTool(const Settings& settings, const std::string& path, const std::string& body,
                    std::string* answer) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlCleanup> handle(curl_easy_init());
  if (!handle) {
    std::fputs("couldn't init curl", stdout);
    std::fflush(stdout);
    return Delivery::NoHandle;
  }
  std::string discarded;
  std::string* sink = answer != nullptr ? answer : &discarded;
  sink->clear();
  std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, "Content-Type:application/json"));
  if (!headers) return Delivery::NotDelivered;
  CURL* h = handle.get();
  const std::string url = settings.toolUrl + path;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, settings.caBundle.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings.connectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings.postTimeoutMs);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HEADER, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
  return curl_easy_perform(h) == CURLE_OK ? Delivery::Delivered : Delivery::NotDelivered;
}

VersionAnswer ParseVersionAnswer(std::string_view answer) {
  VersionAnswer out;
  answer = answer.substr(0, answer.find('\0'));
  const std::size_t start = answer.find('{');
  if (start == std::string_view::npos) return out;
  Json::Value parsed;
  if (!ReadJson(answer.substr(start), parsed) || !parsed.isObject()) return out;
  const Json::Value& root = parsed;
  const Json::Value& code = root["code"];
  // Written with a fraction or an exponent, a number is not an integer here, whatever its value.
  const bool integer = (code.type() == Json::intValue || code.type() == Json::uintValue) && code.isInt();
  if (!integer) return out;
  out.code = code.asInt();
  const Json::Value& data = root["data"];
  if (out.code == 202 && data.isString()) {
    out.downloadAddress = tessaly::platform::Recode(data.asString(), CodePage::Utf8, CodePage::Ansi);
  }
  return out;
}

bool IsWebAddress(std::string_view address) {
  const auto startsWith = [&](std::string_view scheme) {
    if (address.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(address[i])) != scheme[i]) return false;
    }
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return false;
  for (const char c : address) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool OpenPage(const Settings& settings, const std::string& address) {
  if (!IsWebAddress(address) || settings.opener.empty()) return false;
  return tessaly::platform::SpawnDetached({settings.opener, address});
}

std::string DownloadAddress() {
  std::lock_guard<std::mutex> hold(gAddressLock);
  return gDownloadAddress;
}

void SetDownloadAddress(std::string address) {
  std::lock_guard<std::mutex> hold(gAddressLock);
  gDownloadAddress = std::move(address);
}

}  // namespace tesspulse
