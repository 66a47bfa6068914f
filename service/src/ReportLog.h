// The JSON Lines log of every report the service receives, echoed on standard output.
#pragma once

#include <json/value.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::service {

struct FormPart {
  std::string name;
  std::string content;
  std::string filename;
  std::string contentType;
};

class ReportLog {
 public:
  // Opens `path` for appending. False with the reason when it cannot be opened.
  [[nodiscard]] bool Open(const std::filesystem::path& path, bool echo, std::string& error);

  // Appends the entry as one line and echoes it unless quiet.
  void Append(const Json::Value& entry);
  // One line on standard output only (refused requests that are not reports).
  void Print(const std::string& line);

 private:
  std::mutex mutex_;  // guards out_, writeFailed_ and standard output; a leaf lock
  std::ofstream out_;
  bool echo_ = true;
  bool writeFailed_ = false;
};

// The report as it arrived: time, service, method, path and the headers that matter.
Json::Value DescribeRequest(std::string_view service, const std::string& method, const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& headers);
// Adds the body under "body" when it is valid UTF-8, else under "body_base64".
void AddBody(Json::Value& entry, const std::string& body);
void AddParts(Json::Value& entry, const std::vector<FormPart>& parts);

bool IsValidUtf8(std::string_view text);
std::string Base64(std::string_view bytes);
// One line of compact JSON, non-ASCII kept as UTF-8.
std::string OneLine(const Json::Value& value);

}  // namespace tessaly::service
