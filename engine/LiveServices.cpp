// The engine's context in the running program: the process's store, Tessfetch, Tessnet and
// the package trust check against the build's trust store.
#include "catalog/TheCatalog.h"
#include "catalogclient/Tessnet.h"
#include "engine/EngineServices.h"
#include "fetch/Tessfetch.h"
#include "platform/trust/PackageTrust.h"
#include "tessaly/BuildSettings.h"

namespace tessaly {

EngineContext LiveEngineContext() {
  EngineContext context;
  context.catalog = &TheCatalog();
  context.fetch = FetchApi{&DriverDownLoad_Init,     &DriverDownLoad_DataCallBack_Log, &DriverDownLoad_ErrorCallBack_Log,
                           &DriverDownLoad_Open,     &DriverDownLoad_Pause,            &DriverDownLoad_Continue,
                           &DriverDownLoad_Cancel,   &DriverDownLoad_Free};
  context.reports = ReportApi{&App_Setup_Response, &App_Install_Response};
  context.trust = [](const std::filesystem::path& package) {
    return platform::CheckPackageTrust(package, settings::kTrustStore) == platform::TrustResult::Trusted;
  };
  return context;
}

}  // namespace tessaly
