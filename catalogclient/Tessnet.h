// libTessnet.so: the catalog service client. Arguments are read during the call only;
// the CatalogSession handed out by AppInfo_Query stays the library's until DriverInfo_Free.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/Records.h"

#define TESSNET_API extern "C" __attribute__((visibility("default")))

TESSNET_API bool DriverInfo_Init();
TESSNET_API bool DriverInfo_Free();
TESSNET_API bool AppInfo_Query(CatalogSession** session);
TESSNET_API bool Image_DownLoad(ImageRequest* request);
// Image_DownLoad for each request, a few side by side on the calling thread, started in order;
// `stop` (may be null) is asked with `context` before each start. Returns how many requests
// were taken up, those that needed no fetch included.
TESSNET_API std::size_t Images_DownLoad(std::vector<ImageRequest>* requests, bool (*stop)(void* context),
                                        void* context);
TESSNET_API bool GetNetWorkCondition();
TESSNET_API bool App_Operation_Response(std::vector<ReportItem>* items);
TESSNET_API bool App_Install_Response(InstallReport* report);
TESSNET_API bool App_Setup_Response(std::string* id);
