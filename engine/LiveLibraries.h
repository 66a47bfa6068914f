// The libraries the running program's engine calls: Tessfetch, the catalog client's install
// reports and the package trust check against the build's trust store. In a header so that
// the program, the end-to-end tests and the benchmarks bind the same functions, each linking
// its own build of the libraries.
#pragma once

#include <filesystem>

#include "catalogclient/Tessnet.h"
#include "engine/EngineServices.h"
#include "fetch/Tessfetch.h"
#include "platform/trust/PackageTrust.h"
#include "tessaly/BuildSettings.h"

namespace tessaly {

// Sets the context's download engine, reports and trust check; the rest is left as it is.
inline void BindLiveLibraries(EngineContext& context) {
  context.fetch = FetchApi{&DriverDownLoad_Init,   &DriverDownLoad_DataCallBack_Log, &DriverDownLoad_ErrorCallBack_Log,
                           &DriverDownLoad_Open,   &DriverDownLoad_Pause,            &DriverDownLoad_Continue,
                           &DriverDownLoad_Cancel, &DriverDownLoad_Free,
                           &DriverDownLoad_CheckpointCallBack_Log, &DriverDownLoad_KeepPartial,
                           &DriverDownLoad_OpenResume};
  context.reports = ReportApi{&App_Setup_Response, &App_Install_Response};
  context.trust = [](const std::filesystem::path& package) {
    return platform::CheckPackageTrust(package, settings::kTrustStore) == platform::TrustResult::Trusted;
  };
}

}  // namespace tessaly
