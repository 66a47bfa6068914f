#include "engine/JournalWriter.h"

namespace tessaly {

CJournalWriter::CJournalWriter(IDownloadJournal* journal) : journal_(journal) {
  if (journal_ == nullptr) return;
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

CJournalWriter::~CJournalWriter() { Stop(); }

void CJournalWriter::Put(InterruptedDownload download) {
  if (journal_ == nullptr) return;
  std::unique_lock lock(mutex_);
  if (!running_) {
    lock.unlock();
    Write(download.id, download);
    return;
  }
  const std::string id = download.id;
  queued_[id] = std::move(download);
  changed_.notify_all();
}

void CJournalWriter::Remove(const std::string& id) {
  if (journal_ == nullptr) return;
  std::unique_lock lock(mutex_);
  if (!running_) {
    lock.unlock();
    Write(id, std::nullopt);
    return;
  }
  queued_[id] = std::nullopt;
  changed_.notify_all();
}

void CJournalWriter::Flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return (queued_.empty() && writing_ == 0) || !running_; });
}

void CJournalWriter::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

void CJournalWriter::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queued_.empty(); });
    if (queued_.empty()) break;
    auto next = queued_.extract(queued_.begin());
    ++writing_;
    lock.unlock();
    Write(next.key(), next.mapped());
    lock.lock();
    --writing_;
    changed_.notify_all();
  }
  running_ = false;
  changed_.notify_all();
}

void CJournalWriter::Write(const std::string& id, const std::optional<InterruptedDownload>& download) {
  if (download) {
    (void)journal_->PutDownload(*download);
  } else {
    (void)journal_->RemoveDownload(id);
  }
}

}  // namespace tessaly
