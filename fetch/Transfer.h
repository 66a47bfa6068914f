// One download instance: its requests, its transfer thread and its partial file.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fetch/Tessfetch.h"

typedef void CURL;
typedef void CURLM;
struct stat;

namespace tessaly::fetch {

// Status codes besides 301 (complete and in place). 302 and 303 are never sent.
inline constexpr int kStatusComplete = 301;
inline constexpr int kStatusHttpError = 320;     // the server answered with an error or an unusable status
inline constexpr int kStatusNetworkError = 321;  // connect, TLS, timeout, low speed, connection cut
inline constexpr int kStatusDiskError = 322;     // the partial file could not be written or put in place
inline constexpr int kStatusSizeMismatch = 323;  // the body is not the expected or announced length
inline constexpr int kStatusBadRequest = 324;    // the URL or target given to Open is unusable

// Bounds on what Open accepts.
inline constexpr int kMaxUrlBytes = 8192;
inline constexpr int kMaxTargetChars = 4096;
// A body of unknown length (no Content-Length, no expected size) stops here.
inline constexpr std::int64_t kMaxUnknownSize = std::int64_t{16} << 30;

// Time limits and the trust anchor of every transfer, read when a transfer starts.
struct Limits {
  long connectTimeoutMs = 15000;
  // A transfer that stays below this rate for lowSpeedSeconds is abandoned as a network error.
  long lowSpeedBytesPerSecond = 1024;
  long lowSpeedSeconds = 30;
  long maxRedirects = 5;
  std::string caBundle;  // empty: the system's bundle
};
Limits CurrentLimits();
// Test seam, not exported: later transfers use these limits.
void SetLimits(const Limits& limits);

// The partial file of a target, named after the instance too so that two instances fetching
// the same target never write one file. Never the final name.
std::filesystem::path PartialPathOf(const std::filesystem::path& target, int handle);
// The same, as a name inside the target's folder.
std::string PartialNameOf(const std::string& targetName, int handle);

// The target's folder, opened at Open; every file of the job is made, renamed and removed
// relative to it.
struct Folder {
  int fd = -1;
  std::filesystem::path path;  // as named at Open, to notice the folder moved or swapped since
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();
  // True while `path` still names the folder that was opened.
  bool InPlace() const;
};

// A partial file handed over by an earlier transfer, as its record told it.
struct Handover {
  // The partial file's name in the job's folder; empty when the record names none of this target.
  std::string partialName;
  // False when the record is not one of this URL and target, or does not hold together.
  bool fits = false;
  std::string etag;
  std::string lastModified;
  std::int64_t length = -1;
  std::int64_t bytes = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changedNs = 0;
  // A checkpoint: the file may be longer than `bytes` and its change time is not known.
  bool checkpoint = false;
};

// How far apart a running transfer's checkpoints are: half a percent of the length, so that a
// kill loses less than a percent with the write under way, and at least kMinCheckpointStep;
// kUnknownCheckpointStep when the length is unknown.
inline constexpr std::int64_t kMinCheckpointStep = std::int64_t{256} << 10;
inline constexpr std::int64_t kUnknownCheckpointStep = std::int64_t{4} << 20;
std::int64_t CheckpointStep(std::int64_t length);

struct Job {
  std::string url;
  std::filesystem::path target;
  std::wstring wideTarget;        // as given to Open
  std::string name;               // the target's file name inside its folder
  std::int64_t expectedSize = 0;  // <= 0: unknown
  bool valid = false;             // false: the request is refused with kStatusBadRequest
  std::shared_ptr<const Folder> folder;  // null: the folder could not be opened
  std::optional<Handover> handover;
};

// Checks Open's arguments against their bounds; an unusable request gives a Job with valid false.
Job MakeJob(const char* url, int urlLength, const wchar_t* target, int targetLength, std::int64_t expectedSize);
// Opens a valid job's folder, never through a link in its last component.
void OpenFolder(Job& job);
// Reads a record handed over for a valid job, during the call only.
void AttachHandover(Job& job, const TessfetchResume& facts);

// A record's validator text: both validators of the first answer, so that a resume can compare
// both as a Continue does. False when they cannot be written into it.
bool EncodeValidator(const std::string& etag, const std::string& lastModified, std::string& text);
bool DecodeValidator(std::string_view text, std::string& etag, std::string& lastModified);

class Instance {
 public:
  // Creates the instance with its curl handles and starts its transfer thread; nullptr on failure.
  [[nodiscard]] static std::shared_ptr<Instance> Create(int handle);
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // None of these waits for the transfer thread: each records the request and wakes the thread.
  void SetProgressCallback(TessfetchProgressCallback callback, void* context);
  void SetStatusCallback(TessfetchStatusCallback callback, void* context);
  void SetCheckpointCallback(TessfetchCheckpointCallback callback, void* context);
  void Open(Job job);
  void Pause();
  void Continue();
  void Cancel();
  // Ends a paused transfer leaving its partial file for a later one, and tells what that
  // transfer needs (the contract of DriverDownLoad_KeepPartial). Waits at most for one disk
  // step of the transfer thread, never for a callback.
  [[nodiscard]] bool KeepPartial(TessfetchResume& facts);
  // After Free no callback starts and the partial file is gone (unless it was kept), with a
  // target whose 301 was not made; the thread ends on its own, and exit waits for it.
  void Free();

 private:
  explicit Instance(int handle);
  class Transfer;
  friend class Transfer;

  // What the transfer thread is asked to do next.
  enum class Next { Exit, Start, Drop, Resume };
  struct Request {
    Next next = Next::Exit;
    Job job;                       // Start: the new job
    std::uint64_t generation = 0;  // Start: its generation
    bool seenKept = false;         // the job the thread had was handed over: its file is not ours
  };

  void Run();
  Request WaitForRequest(bool haveJob, std::uint64_t seenGeneration);
  // True while the job of `generation` is to keep transferring.
  bool Wanted(std::uint64_t generation);
  void Poke();  // under mutex_
  void ReportProgress(std::uint64_t generation, int percent, float value);
  // True while the job of `generation` runs and someone takes its checkpoints.
  bool WantsCheckpoints(std::uint64_t generation);
  void ReportCheckpoint(std::uint64_t generation, const TessfetchResume& record);
  // What the answer that began the partial file said about the file, so that a resume can be
  // held to the same file: its whole length (-1 unknown) and its validator (ETag or
  // Last-Modified; empty when it gave none).
  struct Resource {
    // False until an answer began the file (or a handed-over file was taken): nothing to resume.
    bool judged = false;
    std::int64_t length = -1;
    std::string validator;
    // The answer's own ETag (weak or strong) and Last-Modified, compared with a 206's.
    std::string etag;
    std::string lastModified;
    // False when a validator was too long to keep whole: such a file is fetched again from zero.
    bool resumable = true;
    // The partial file as an interrupted transfer left it; a resume takes only that file.
    struct Left {
      bool known = false;
      std::uint64_t device = 0;
      std::uint64_t inode = 0;
      std::int64_t size = 0;
      std::int64_t changedSeconds = 0;
      long changedNanoseconds = 0;
      void Record(int fd, std::int64_t bytes);
      void Record(const struct stat& info);
      bool Matches(int fd) const;
    } left;
  };
  // The partial file and what began it. Written by the transfer thread only, each change of the
  // file together with its record under diskMutex_, so that KeepPartial sees the two agree;
  // the transfer thread reads it without the lock.
  struct Disk {
    std::uint64_t generation = 0;  // the job the fields below belong to
    Resource resource;
    bool haveFile = false;  // the partial file was made (device and inode below)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t bytes = 0;  // written so far
    // Its status change time, read when the transfer stopped; valid while `settled` (no change
    // of ours since). Read once per stop rather than after every write.
    std::int64_t changedNs = 0;
    bool settled = false;
  };

  // Runs the job's transfer; true while the job stays pending (interrupted or paused).
  bool RunTransfer(std::uint64_t generation, const Job& job, bool fresh);
  // Puts a complete partial file in place and reports 301, or reports the failure; a job that
  // was paused meanwhile stays pending (true), one cancelled or replaced reports nothing.
  bool Finish(std::uint64_t generation, const Job& job, int code);
  enum class Claim { Granted, Paused, Stopped, Refused };
  // Whether the job of `generation` may make its next callback (its status when `status`); on
  // Granted the callback and its context are taken, and a status ends the job.
  Claim ClaimCallback(std::uint64_t generation, bool status, void*& context, TessfetchProgressCallback& progress,
                      TessfetchStatusCallback& report);
  // Renames the complete partial file into place, unless the job was stopped or paused first.
  Claim PutInPlace(std::uint64_t generation, const Job& job);
  // Under mutex_: a target put in place whose 301 was never made is removed.
  void DropUnreportedTarget();
  // Removes the job's partial file unless it was handed over.
  void RemovePartial(std::uint64_t generation, const Job& job);
  void UnlinkPartial(const Job& job) const;

  const int handle_;
  CURLM* multi_ = nullptr;  // woken from any thread; driven by the transfer thread only
  CURL* easy_ = nullptr;    // transfer thread only

  // Taken before mutex_ when both are; held across one file step (a write, a truncation, the
  // partial file's opening) and never across a callback or a network wait.
  std::mutex diskMutex_;
  Disk disk_;

  // Guards every field below. Taken alone or inside diskMutex_: never held across a callback, a
  // network call or while waiting for the transfer thread, so callers may hold their own lock
  // around our calls.
  std::mutex mutex_;
  std::condition_variable wake_;
  bool freed_ = false;
  std::uint64_t generation_ = 0;  // bumped by each Open
  Job job_;
  bool paused_ = false;
  bool cancelled_ = false;
  bool finished_ = false;  // the current job has sent its status
  bool inPlace_ = false;   // the current job's file is whole at the target, its status not yet made
  std::uint64_t keptGeneration_ = 0;  // the job whose partial file KeepPartial handed over
  TessfetchProgressCallback progress_ = nullptr;
  void* progressContext_ = nullptr;
  TessfetchStatusCallback status_ = nullptr;
  void* statusContext_ = nullptr;
  TessfetchCheckpointCallback checkpoint_ = nullptr;
  void* checkpointContext_ = nullptr;

  // Bumped under mutex_ by every request; the transfer reads it without the lock to notice one.
  std::atomic<std::uint64_t> requests_{0};
};

// How long exit waits for transfer threads to end after freeing every instance.
inline constexpr std::chrono::milliseconds kExitWait{3000};

// Transfer threads still running, each counted until its instance is gone too; for tests and
// benchmarks. A thread outlives Free briefly, and a callback it had begun before Free may
// still arrive until it has ended. Waiting for all of them also joins those that have ended.
int LiveTransferThreads();
bool WaitForTransferThreads(std::chrono::milliseconds limit);
bool WaitForTransferThread(int handle, std::chrono::milliseconds limit);

}  // namespace tessaly::fetch
