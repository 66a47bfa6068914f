// libTesspulse.so: version check, download and feedback pages, usage reports.
#pragma once

#include <cstdint>

#include "common/Records.h"

#define TESSPULSE_API extern "C" __attribute__((visibility("default")))

// The answer's integer "code"; 202 means a newer version exists. 0 on any failure.
TESSPULSE_API std::int32_t DataCollection_VersionGet(ToolIdentity* identity);
TESSPULSE_API bool DataCollection_OpenToolDownUrl();
TESSPULSE_API bool DataCollection_OpenFeedbackQuestion(ToolIdentity* identity);
TESSPULSE_API bool DataCollection_OperationResponse(UsageReport* report);
