/*
 * Builds JSON descriptions of requests and writes them as single lines to a file and, if echoing
 * is on, to standard output. A caller starts with DescribeRequest, adds a body or form parts, then
 * passes the entry to ReportLog::Append. Text from the client goes through AddText, which falls
 * back to Base64 for bytes that JSON text cannot hold. One mutex keeps lines from different
 * threads whole and in the same order in both outputs.
 */
#include "service/src/ReportLog.h"

#include <json/writer.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>

namespace tessaly::service {
namespace {

// Headers worth keeping: what a client sends to describe its body and itself.
bool HeaderMatters(const std::string& name) {
  static constexpr std::array<std::string_view, 6> kKept = {"content-type", "content-length", "transfer-encoding",
                                                            "user-agent",   "expect",         "token"};
  std::string lower;
  // Header names ignore case, so the kept list must stay in lower case; the entry itself keeps the
  // client's spelling.
  for (char c : name) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (std::string_view kept : kKept) {
    if (lower == kept) return true;
  }
  return lower.rfind("x-", 0) == 0;
}

std::string UtcNow() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // gmtime_r fills the caller's buffer, whereas gmtime shares a static one between threads.
  gmtime_r(&seconds, &tm);
  std::array<char, 32> text{};
  std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &tm);
  std::array<char, 8> fraction{};
  // Padding keeps the width fixed: 7 ms becomes ".007Z".
  std::snprintf(fraction.data(), fraction.size(), ".%03dZ", static_cast<int>(millis));
  return std::string(text.data()) + fraction.data();
}

void AddText(Json::Value& object, const std::string& key, const std::string& text) {
  if (IsValidUtf8(text)) {
    object[key] = text;
  } else {
    // The suffix in the key tells a reader to decode the value; only one of the two keys is
    // written per call.
    object[key + "_base64"] = Base64(text);
  }
}

}  // namespace

bool ReportLog::Open(const std::filesystem::path& path, bool echo, std::string& error) {
  std::lock_guard lock(mutex_);
  echo_ = echo;
  out_.open(path, std::ios::binary | std::ios::app);
  if (!out_) {
    error = "cannot open the report log " + path.string();
    return false;
  }
  return true;
}

void ReportLog::Append(const Json::Value& entry) {
  // Serialized before locking, so other threads wait only for the output itself.
  const std::string line = OneLine(entry);
  std::lock_guard lock(mutex_);
  out_ << line << '\n';
  out_.flush();
  // The stream stays in its failed state, so later writes do nothing; the flag keeps the warning
  // to one.
  if (!out_ && !writeFailed_) {
    writeFailed_ = true;
    std::cerr << "tessaly-catalogd: writing the report log failed; reports are only printed now\n";
  }
  if (echo_) std::cout << line << std::endl;
}

void ReportLog::Print(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (echo_) std::cout << line << std::endl;
}

Json::Value DescribeRequest(std::string_view service, const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& headers) {
  Json::Value entry(Json::objectValue);
  entry["time"] = UtcNow();
  entry["service"] = std::string(service);
  entry["method"] = method;
  AddText(entry, "path", path);
  Json::Value kept(Json::objectValue);
  for (const auto& [name, value] : headers) {
    // A header repeated with the same spelling and encoding overwrites the earlier value.
    if (HeaderMatters(name)) AddText(kept, name, value);
  }
  entry["headers"] = kept;
  return entry;
}

void AddBody(Json::Value& entry, const std::string& body) { AddText(entry, "body", body); }

void AddParts(Json::Value& entry, const std::vector<FormPart>& parts) {
  Json::Value list(Json::arrayValue);
  for (const FormPart& part : parts) {
    Json::Value item(Json::objectValue);
    AddText(item, "name", part.name);
    AddText(item, "content", part.content);
    if (!part.filename.empty()) AddText(item, "filename", part.filename);
    if (!part.contentType.empty()) AddText(item, "content_type", part.contentType);
    list.append(item);
  }
  entry["parts"] = list;
}

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the
    // comparisons.
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of the
    // text fails before it is read.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr std::array<std::uint32_t, 4> kSmallest = {0, 0x80, 0x800, 0x10000};
    // Indexed by the number of extra bytes, the table refuses overlong forms: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach. Surrogates and values past 0x10FFFF are refused
    // too.
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                            (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                            static_cast<unsigned char>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 0x3F];
  }
  // One or two bytes are left, padded to four characters: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    std::uint32_t n = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8;
    out += kAlphabet[(n >> 18) & 0x3F];
    out += kAlphabet[(n >> 12) & 0x3F];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string OneLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation drops the line breaks between members, which keeps one entry to one line
  // of the log.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

}  // namespace tessaly::service
