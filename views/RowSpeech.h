// What a screen reader says for a row: its application, its size and its state.
#pragma once

#include <string>

#include "catalog/AppInstallItem.h"

namespace tessaly {

// The state in the words the row shows: "未安装", "下载中 40%", "已暂停 40%", "已安装" …
std::wstring RowStateWords(const AppInstallItem& row);
// "星河音乐, 3.0Mb, 下载中 40%".
std::wstring RowAccessibleName(const AppInstallItem& row);

}  // namespace tessaly
