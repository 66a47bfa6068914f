// The driver log "Halvek.txt" and the texts it and the callback carry, all in GBK.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tessaly::rig {

// Log-only messages, GBK bytes.
inline constexpr std::string_view kNoCallbackMessage =  // 回调函数为空
    "\xbb\xd8\xb5\xf7\xba\xaf\xca\xfd\xce\xaa\xbf\xd5";
inline constexpr std::string_view kNoPackageMessage =  // 安装驱动数据结构为空
    "\xb0\xb2\xd7\xb0\xc7\xfd\xb6\xaf\xca\xfd\xbe\xdd\xbd\xe1\xb9\xb9\xce\xaa\xbf\xd5";
inline constexpr std::string_view kThreadFailedMessage =  // 创建安装驱动线程失败
    "\xb4\xb4\xbd\xa8\xb0\xb2\xd7\xb0\xc7\xfd\xb6\xaf\xcf\xdf\xb3\xcc\xca\xa7\xb0\xdc";

// The GBK message of a result code; empty for a code outside the table.
std::string_view ResultMessage(std::int32_t code);

// One log line: "[%Y-%m-%d %H:%M:%S] ", the message, CR LF.
std::string LogLine(const std::tm& localTime, std::string_view message);

// Appends one line stamped with the local time to Halvek.txt in `directory`. False when the
// line was dropped: no directory (the library could not find itself) or the file would not open.
bool AppendToDriverLog(const std::string& directory, std::string_view message);

}  // namespace tessaly::rig
