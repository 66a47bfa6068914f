/*
 * Supplies the GBK text for a result code and appends stamped lines to the log file.
 * AppendToDriverLog takes the local time, has LogLine build the complete line in memory, then
 * hands it to the kernel in one write. Nothing is kept between calls, so the calling thread and a
 * worker can both log without a shared lock.
 */
#include "driverinstaller/DriverLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "driverinstaller/Tessrig.h"

namespace tessaly::rig {
namespace {

constexpr char kLogFileName[] = "Halvek.txt";

}  // namespace

std::string_view ResultMessage(std::int32_t code) {
  switch (code) {
    case ResultSuccess: return "\xb0\xb2\xd7\xb0\xb3\xc9\xb9\xa6";  // 安装成功
    case ResultPackageMissing:  // 安装文件不存在
      return "\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xb2\xbb\xb4\xe6\xd4\xda";
    case ResultFolderFailed:  // 创建解压文件目录失败
      return "\xb4\xb4\xbd\xa8\xbd\xe2\xd1\xb9\xce\xc4\xbc\xfe\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc";
    case ResultInstallFailed: return "\xb0\xb2\xd7\xb0\xca\xa7\xb0\xdc";  // 安装失败
    case ResultInstallerMissing:  // 指定的安装文件不存在
      return "\xd6\xb8\xb6\xa8\xb5\xc4\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xb2\xbb\xb4\xe6\xd4\xda";
    case ResultExtractFailed:  // 提取安装文件失败
      return "\xcc\xe1\xc8\xa1\xb0\xb2\xd7\xb0\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc";
    default: return {};
  }
}

std::string LogLine(const std::tm& localTime, std::string_view message) {
  char stamp[64];
  // The stamp always takes 22 characters for a four-digit year, well inside the buffer; the
  // returned length leaves out the terminator.
  const size_t length = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S] ", &localTime);
  std::string line(stamp, length);
  line += message;
  line += "\r\n";
  return line;
}

bool AppendToDriverLog(const std::string& directory, std::string_view message) {
  if (directory.empty()) return false;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return false;
  const std::string line = LogLine(local, message);

  // Opened, written and closed for every line; one append-mode write keeps concurrent lines whole.
  const std::string path = directory + "/" + kLogFileName;
  // O_CREAT makes the file but not its folder, so a missing directory ends in false.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  ::close(fd);
  // A short write also counts as failure and is not continued, since the remainder would be a
  // separate append that another line could precede.
  return written == static_cast<ssize_t>(line.size());
}

}  // namespace tessaly::rig
