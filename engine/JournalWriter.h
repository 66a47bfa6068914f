// Writes the download journal on a thread of its own, so that no engine lock is ever held
// across a database write; of the writes queued for one application only the last is made.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/InstallHistory.h"

namespace tessaly {

class CJournalWriter {
 public:
  // No journal: every call does nothing.
  explicit CJournalWriter(IDownloadJournal* journal);
  CJournalWriter(const CJournalWriter&) = delete;
  CJournalWriter& operator=(const CJournalWriter&) = delete;
  // Stop().
  ~CJournalWriter();

  // Both take only the writer's own lock (the last in every lock order) and return at once.
  void Put(InterruptedDownload download);
  void Remove(const std::string& id);
  // Writes what is queued and ends the thread; later calls write at once on the caller's thread.
  void Stop();
  // Waits until everything queued so far is written.
  void Flush();

 private:
  void Run();
  // Without the lock: one write.
  void Write(const std::string& id, const std::optional<InterruptedDownload>& download);

  IDownloadJournal* const journal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Per application, the entry to put (none: to remove).
  std::map<std::string, std::optional<InterruptedDownload>> queued_;
  int writing_ = 0;
  bool stopping_ = false;
  bool running_ = false;  // the thread takes writes
  std::thread thread_;
};

}  // namespace tessaly
