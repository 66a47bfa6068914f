// libTessfetch.so: HTTP(S) transfers into files, one transfer thread per instance.
// Callbacks run on the instance's transfer thread. None of the calls below waits for a
// callback running on another thread, so a caller may hold a lock that the callbacks take.
//
// A transfer writes "<target>.<handle>.part" and renames it to the target once every byte is
// there; only then come percent 100 and status 301. Failures (the partial file is gone by then):
// 320 HTTP error status, 321 network error (connect, TLS, redirects, timeouts, cut connection),
// 322 disk error (also: the target's folder is a symbolic link, or was moved or swapped since
// Open), 323 size mismatch (body against Content-Length or the expected size, or a
// Content-Length too large for a signed 64-bit count), 324 unusable URL or target; a body with
// a Content-Encoding (never asked for) is a 320.
// Open opens the target's folder itself (never through a symbolic link in its last component)
// and keeps it open for the transfer: the partial file is made, renamed and removed in that
// folder only, so a folder moved or replaced by a link meanwhile is never followed.
// Pause drops the connection and keeps the partial file; Continue resumes it with a range
// request and If-Range with the first answer's ETag or Last-Modified, taking only a 206 that
// starts where the file ends, whose total is the first answer's length, which carries the
// validator the first answer carried, and only when the partial file is still the one the
// library left (same file, same size, unchanged). A 200 restarts the file; any other answer
// gets one fresh request from zero. A validator longer than 8 KiB rules out resuming, and an
// answer with two different Content-Lengths is a 320. Cancel and Free remove the partial file,
// unless DriverDownLoad_KeepPartial handed it over first.
// Once Pause, Cancel or Free has returned, no callback starts for the transfer it stopped; one
// the thread had already made (it may be waiting for the caller's lock) still arrives. A
// transfer that completes as Cancel or Free comes leaves nothing at the target unless its 301
// was already made; one paused as it completes keeps its file and reports on Continue.
// At exit, or when the library is unloaded, it frees every instance and waits up to 3 s for
// its transfer threads.
// Limits: 15 s to connect, and a transfer slower than 1 KiB/s for 30 s is a network error;
// redirects from https to http are refused.
#pragma once

#include <cstdint>

#define TESSFETCH_API extern "C" __attribute__((visibility("default")))

// Progress: handle, value (unused by callers), whole percent 0..100, context.
using TessfetchProgressCallback = void (*)(int handle, float value, int percent, void* context);
// Status: handle, code, context. 301 or 303 complete and in place, 302 nothing to report,
// any other code a failure.
using TessfetchStatusCallback = void (*)(int handle, int code, void* context);

// Handle of a new instance, 0 on failure and once exit has freed the instances.
TESSFETCH_API int DriverDownLoad_Init();
TESSFETCH_API void DriverDownLoad_DataCallBack_Log(TessfetchProgressCallback callback, int handle, void* context);
TESSFETCH_API void DriverDownLoad_ErrorCallBack_Log(TessfetchStatusCallback callback, int handle, void* context);
// Starts the transfer and returns at once. The target's folder exists.
TESSFETCH_API int DriverDownLoad_Open(int handle, const char* url, int urlLength, const wchar_t* targetPath,
                                      int targetPathLength, std::int64_t expectedSize, int reserved);
TESSFETCH_API void DriverDownLoad_Pause(int handle);
TESSFETCH_API void DriverDownLoad_Continue(int handle);
// No status report for the abandoned transfer follows.
TESSFETCH_API void DriverDownLoad_Cancel(int handle);
TESSFETCH_API void DriverDownLoad_Free(int handle);

// ---- Resuming in a later process ----------------------------------------------------------
//
// A paused transfer can be handed over to a later process: DriverDownLoad_KeepPartial ends it
// and leaves its partial file where it is, and fills a TessfetchResume with every fact a resume
// is held to. The caller stores the record as it is (every field; it does not interpret them)
// and, in the later process, gives it back to DriverDownLoad_OpenResume with the same URL and
// target. That transfer continues the partial file through the same checks as a Continue:
// the file must still be the one described (same device and inode, one link, a regular file,
// the recorded size, the recorded change time, so nothing wrote, cut, grew or replaced it),
// the range request carries the first answer's validator in If-Range, and only a 206 that
// starts where the file ends, with the first answer's total length and validator, is taken.
// Anything else (another URL or target, a record that does not fit, a changed file, a server
// that sends another version) downloads the file from zero; it never joins two files.
//
// Typical use at shutdown, under the caller's own lock as for every call:
//   DriverDownLoad_Pause(h); TessfetchResume r; if (DriverDownLoad_KeepPartial(h, &r)) store(r);
//   DriverDownLoad_Free(h);
// and at the next start: DriverDownLoad_OpenResume(h2, url, ..., target, ..., size, &r).

// Capacities of the record's texts, terminator included.
#define TESSFETCH_RESUME_URL_BYTES 8193
#define TESSFETCH_RESUME_PATH_CHARS 4128
#define TESSFETCH_RESUME_VALIDATOR_BYTES 16400

// Plain data, about 41 KiB; all texts zero-terminated. Filled by DriverDownLoad_KeepPartial
// (an exact record) and by the checkpoints of a running transfer (see below).
struct TessfetchResume {
  // The URL given to Open, as given.
  char url[TESSFETCH_RESUME_URL_BYTES];
  // The partial file, "<target>.<n>.part" with the target as given to Open (n: the decimal
  // handle that wrote it). It stays in the target's folder; a resume renames it to its own
  // instance's name. Also what a caller's clean-up must leave alone while the record is kept.
  wchar_t partialFile[TESSFETCH_RESUME_PATH_CHARS];
  // The first answer's ETag and Last-Modified (either may be absent), in the library's own
  // encoding: opaque, never empty.
  char validator[TESSFETCH_RESUME_VALIDATOR_BYTES];
  // The whole length the first answer announced; -1 when it announced none.
  std::int64_t expectedLength;
  // Bytes in the partial file; equal to fileSize.
  std::int64_t bytesWritten;
  // The partial file's identity as the library left it (stat: st_dev, st_ino, st_size, and
  // st_ctim in nanoseconds since the epoch).
  std::uint64_t device;
  std::uint64_t inode;
  std::int64_t fileSize;
  std::int64_t changeTimeNs;
  // 0: an exact record of DriverDownLoad_KeepPartial. 1: a checkpoint (changeTimeNs 0), which
  // vouches only for the first bytesWritten bytes of the file.
  std::int32_t checkpoint;
};

// For a paused transfer whose partial file holds bytes that can be resumed: ends the transfer
// as Cancel does (no status report follows; Continue, Pause and Cancel then do nothing) but
// leaves its partial file in place for good: neither Free, nor exit, nor a later Open on this
// instance for another target removes it (a fresh Open of the same target on the same
// instance starts that file again, as any fresh Open does). Fills *facts and returns 1.
// Returns 0 and changes nothing (the transfer stays as it was, Free removes its file as
// before; *facts is left untouched) when the transfer is running, not yet opened or ended,
// has no byte on disk yet, completed as it was paused (its file is at the target, not
// partial), was changed by another program while paused, or cannot be resumed (a validator
// too long to keep). Waits for no callback; it may wait for one disk write of the transfer
// thread to end. Meant for right after Pause (at shutdown, or to free the instance of a
// transfer the user paused). The record is exact: it describes the file only as KeepPartial
// found it, so a process killed while transferring leaves no record that fits its file.
TESSFETCH_API int DriverDownLoad_KeepPartial(int handle, TessfetchResume* facts);

// ---- Checkpoints, for a process that ends without a word -------------------------------
//
// A process killed while transferring leaves no exact record. For that case a running transfer
// offers checkpoints: each time half a percent of the expected length more is on disk (but no
// more often than every 256 KiB; every 4 MiB when the length is unknown), the transfer thread
// calls the checkpoint callback with a record whose checkpoint is 1 and whose bytesWritten is
// what has been written so far (no sync: the system keeps a killed process's writes; after a
// power cut the record may promise bytes that never reached the disk). The caller stores the
// latest one as it stores an exact record. So a kill fetches again at most one step and the
// write under way: under 1 % of a package of 51 MiB or more, under 512 KiB of a smaller one.
// Given to DriverDownLoad_OpenResume, a checkpoint continues the partial file when it is the
// same file (device and inode, a regular file of one link) at least bytesWritten long: the file
// is cut back to bytesWritten and resumed with the same If-Range validator and length checks.
// A file that was replaced or is shorter, a record of another URL or target, or an answer of
// another version downloads from zero. What lies past the checkpoint may be torn by a crash,
// hence the cut; the package's own check after the download remains the last guard.
// The callback runs on the transfer thread, holding none of the library's locks, like the
// progress callback: it may take the caller's lock and call any function here (none waits for
// it). The record is valid during the call only. No checkpoint is offered before the first
// answer was judged, for a transfer whose validator cannot be kept, nor once Pause, Cancel or
// Free has returned (one already being made may still arrive, as for progress).
using TessfetchCheckpointCallback = void (*)(int handle, const TessfetchResume* record, void* context);
TESSFETCH_API void DriverDownLoad_CheckpointCallBack_Log(TessfetchCheckpointCallback callback, int handle,
                                                         void* context);

// DriverDownLoad_Open, given the record of a transfer that DriverDownLoad_KeepPartial handed
// over, or a checkpoint (in this or an earlier process) for the same URL and target: continues
// that partial file when it still fits the record (see above), otherwise removes it (only
// when it is named "<target>.<n>.part" for this target) and downloads from zero. `facts` null
// is plain Open.
// The record is read during the call only. Reports, pauses and everything else as Open.
TESSFETCH_API int DriverDownLoad_OpenResume(int handle, const char* url, int urlLength, const wchar_t* targetPath,
                                            int targetPathLength, std::int64_t expectedSize,
                                            const TessfetchResume* facts);
