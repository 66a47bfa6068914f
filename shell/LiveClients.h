// The client libraries the running program's window calls: Tessnet and Tesspulse. In a header
// so that the program, the shell tests and the benchmark bind the same functions, each linking
// its own build of the libraries.
#pragma once

#include "catalogclient/Tessnet.h"
#include "shell/ShellServices.h"
#include "usagereport/Tesspulse.h"

namespace tessaly {

// Sets the services' catalog client and usage library; the rest is left as it is.
inline void BindLiveClients(ShellServices& services) {
  services.net = CatalogClientApi{&DriverInfo_Init, &DriverInfo_Free, &AppInfo_Query,
                                  &Image_DownLoad,  &GetNetWorkCondition, &App_Operation_Response};
  services.pulse = UsageApi{&DataCollection_VersionGet, &DataCollection_OpenToolDownUrl,
                            &DataCollection_OpenFeedbackQuestion, &DataCollection_OperationResponse};
}

}  // namespace tessaly
