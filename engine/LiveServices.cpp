// The engine's context in the running program: the process's store and the libraries.
#include "catalog/TheCatalog.h"
#include "engine/LiveLibraries.h"
#include "state/StateDb.h"

namespace tessaly {
namespace {

// The user's database as the download journal, opened by the first call that needs it: the
// event loop's restore or the journal's writer, workers both, rather than the window thread.
class UserJournal final : public IDownloadJournal {
 public:
  bool PutDownload(const InterruptedDownload& download) override { return UserStateDb().PutDownload(download); }
  bool RemoveDownload(const std::string& id) override { return UserStateDb().RemoveDownload(id); }
  std::vector<InterruptedDownload> Downloads() const override { return UserStateDb().Downloads(); }
  bool PutPackage(const DownloadedPackage& package) override { return UserStateDb().PutPackage(package); }
  std::optional<DownloadedPackage> Package(const std::string& id) const override { return UserStateDb().Package(id); }
};

}  // namespace

EngineContext LiveEngineContext() {
  static UserJournal journal;
  EngineContext context;
  context.catalog = &TheCatalog();
  BindLiveLibraries(context);
  context.journal = &journal;
  context.installLogFolder = DefaultInstallLogFolder();
  return context;
}

}  // namespace tessaly
