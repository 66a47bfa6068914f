/*
 * Builds the JSON bodies, posts them to the tool service and reads the version answer, which may
 * carry a download address. That address lives in one process-wide string behind a lock, written
 * after a version check and read when the page is to be opened. It is stored unchecked: OpenPage
 * applies IsWebAddress at the moment of use.
 */
#include "usagereport/Pulse.h"

#include <json/value.h>

#include <cctype>
#include <mutex>

#include "catalogclient/shared/JsonText.h"
#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tesspulse {
namespace {

using tessaly::platform::CodePage;

// Guards gDownloadAddress; taken alone, never across a request or a child process.
std::mutex gAddressLock;
std::string gDownloadAddress;

constexpr char kJsonType[] = "Content-Type:application/json";

}  // namespace

std::string StyledObject(const std::map<std::string, std::string>& members) {
  Json::Value object(Json::objectValue);
  for (const auto& [name, value] : members) object[name] = value;
  return webclient::WriteStyled(object);
}

Delivery PostToTool(const Settings& settings, const std::string& path, const std::string& body,
                    Answer& answer) {
  return webclient::PostJson(settings, settings.toolUrl + path, {kJsonType}, body, answer);
}

VersionAnswer ParseVersionAnswer(std::string_view answer) {
  VersionAnswer out;
  // Without a NUL, find returns npos and substr keeps the whole text.
  answer = answer.substr(0, answer.find('\0'));
  const std::size_t start = answer.find('{');
  if (start == std::string_view::npos) return out;
  Json::Value parsed;
  if (!webclient::ReadJson(answer.substr(start), parsed) || !parsed.isObject()) return out;
  // Through a const reference, operator[] yields a null value for an absent member instead of
  // inserting one.
  const Json::Value& root = parsed;
  const Json::Value& code = root["code"];
  // Written with a fraction or an exponent, a number is not an integer here, whatever its value.
  const bool integer = (code.type() == Json::intValue || code.type() == Json::uintValue) && code.isInt();
  // Both tests are needed: isInt alone would accept 202.0, and the type alone would let 2147483648
  // through to asInt.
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
    // The cast keeps bytes from 0x80 up from comparing as negative, so addresses with non-ASCII
    // characters pass.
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
