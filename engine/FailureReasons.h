// The few words a row shows for why its download or install failed.
#pragma once

#include <string>

#include "runtime/CmdCommandOp.h"

namespace tessaly {

inline constexpr const wchar_t* kReasonNoSpace = L"磁盘空间不足";
inline constexpr const wchar_t* kReasonFolderNotWritable = L"无法写入下载文件夹";
inline constexpr const wchar_t* kReasonNetwork = L"网络错误";
inline constexpr const wchar_t* kReasonBadSignature = L"签名无效";

// "退出码 3", "被信号 9 终止", "无法启动", "参数无效", "已超时", "已取消"; empty for a success.
std::wstring InstallFailureReason(const RunResult& result);

}  // namespace tessaly
