// libTessnet.so: the catalog service client. Arguments are read during the call only;
// the CatalogSession handed out by AppInfo_Query stays the library's until DriverInfo_Free.
#pragma once

#include <string>
#include <vector>

#include "common/Records.h"

#define TESSNET_API extern "C" __attribute__((visibility("default")))

TESSNET_API bool DriverInfo_Init();
TESSNET_API bool DriverInfo_Free();
TESSNET_API bool AppInfo_Query(CatalogSession** session);
TESSNET_API bool Image_DownLoad(ImageRequest* request);
TESSNET_API bool GetNetWorkCondition();
TESSNET_API bool App_Operation_Response(std::vector<ReportItem>* items);
TESSNET_API bool App_Install_Response(InstallReport* report);
TESSNET_API bool App_Setup_Response(std::string* id);
