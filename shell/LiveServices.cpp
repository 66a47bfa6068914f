#include "shell/LiveServices.h"

#include "catalogclient/Tessnet.h"
#include "toolkit/soui/SHostWnd.h"
#include "usagereport/Tesspulse.h"

namespace tessaly {

ShellServices LiveShellServices() {
  ShellServices services;
  services.net = CatalogClientApi{&DriverInfo_Init, &DriverInfo_Free, &AppInfo_Query,
                                  &Image_DownLoad,  &GetNetWorkCondition, &App_Operation_Response};
  services.pulse = UsageApi{&DataCollection_VersionGet, &DataCollection_OpenToolDownUrl,
                            &DataCollection_OpenFeedbackQuestion, &DataCollection_OperationResponse};
  services.engine = LiveEngineContext();
  services.now = &SystemSeconds;
  services.pickFolder = &SOUI::PickFolder;
  return services;
}

}  // namespace tessaly
