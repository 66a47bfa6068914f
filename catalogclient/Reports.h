// The install and operation reports to the catalog service and the tool service.
#pragma once

#include <string>
#include <vector>

#include "catalogclient/Settings.h"
#include "catalogclient/shared/Answer.h"
#include "catalogclient/shared/Request.h"
#include "common/Records.h"

namespace tessnet {

using webclient::Answer;
using webclient::Delivery;

// JSON bodies, UTF-8. Texts come in the narrow code page. Throw only on conversion or memory.
std::string CatalogChoiceBody(const std::vector<ReportItem>& items, const std::string& token);
std::string ToolChoiceBody(const std::vector<ReportItem>& items, const std::string& token);
std::string CatalogCompletionBody(const std::string& id, const std::string& token);
std::string StartBody(const std::string& id, const std::string& token);

// Each request's outcome; a request that raised counts as not delivered.
struct OperationOutcome {
  Delivery catalog = Delivery::NotDelivered;
  Delivery tool = Delivery::NotDelivered;
};

// Catalog choice report, then tool choice report, the second whatever became of the first.
OperationOutcome SendOperationReports(const Settings& settings, const std::vector<ReportItem>& items,
                                      const std::string& token);
// Catalog completion report, then the tool completion form, whose answer follows the first's.
OperationOutcome SendInstallReports(const Settings& settings, const InstallReport& report,
                                    const std::string& token, Answer& answer);
[[nodiscard]] Delivery SendStartReport(const Settings& settings, const std::string& id, const std::string& token);

}  // namespace tessnet
