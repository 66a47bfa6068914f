// Fills a state database the way a long-used program leaves it, for the whole-process start-up
// benchmark: state_fill FILE HISTORY INSTALLED DOWNLOADS [ID ...]. The first INSTALLED
// applications end installed (the given ids first, so the catalog's rows are marked), every
// attempt before an application's last one failed, and DOWNLOADS interrupted downloads name the
// given ids (then made-up ones) with partial files that are not there.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "state/StateDb.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: state_fill FILE HISTORY INSTALLED DOWNLOADS [ID ...]\n");
    return 2;
  }
  const int history = std::atoi(argv[2]);
  const int installed = std::atoi(argv[3]);
  const int downloads = std::atoi(argv[4]);
  std::vector<std::string> ids(argv + 5, argv + argc);
  auto idOf = [&](int i) { return i < static_cast<int>(ids.size()) ? ids[i] : "old" + std::to_string(i); };
  tessaly::CStateDb db(argv[1]);
  if (db.HowOpened() != tessaly::CStateDb::Opened::File) return 1;
  for (int n = 0; n < history; ++n) {
    const int app = n % installed;
    tessaly::InstallAttempt a;
    a.id = idOf(app);
    a.name = L"应用 " + std::to_wstring(app);
    a.version = L"0.1";  // older than any sample version, so the rows offer 更新
    a.sizeText = L"3.0Mb";
    a.sizeBytes = 3 << 20;
    a.startedAt = 1767225600000LL + n;
    a.endedAt = a.startedAt + 1;
    a.installFolder = L"/opt";
    a.packageSha256 = std::string(64, 'c');
    a.logFile = "/nonexistent/" + a.id + ".log";
    const std::int64_t key = db.BeginAttempt(a);
    // An application's last attempt succeeds; the ones before it failed.
    const bool last = n + installed >= history;
    a.outcome = last ? tessaly::InstallOutcome::Succeeded : tessaly::InstallOutcome::ExitStatus;
    a.status = last ? 0 : 3;
    if (key == 0 || !db.EndAttempt(key, a)) return 1;
  }
  for (int i = 0; i < downloads; ++i) {
    tessaly::InterruptedDownload d;
    d.id = idOf(i);
    d.url = "https://127.0.0.1:1/none/" + d.id;
    d.partialFile = L"/nonexistent/" + std::to_wstring(i) + L".part";
    d.validator = "v1\n\"etag\"\n";
    d.expectedLength = 1 << 20;
    d.bytesWritten = 1 << 19;
    d.fileSize = 1 << 19;
    d.percent = 50;
    d.checkpoint = true;
    if (!db.PutDownload(d)) return 1;
  }
  return 0;
}
