// libTessfetch.so: HTTP(S) transfers into files, one transfer thread per instance.
// Callbacks run on the instance's transfer thread. None of the calls below waits for a
// callback running on another thread, so a caller may hold a lock that the callbacks take.
//
// A transfer writes "<target>.<handle>.part" and renames it to the target once every byte is
// there; only then come percent 100 and status 301. Failures (the partial file is gone by then):
// 320 HTTP error status, 321 network error (connect, TLS, redirects, timeouts, cut connection),
// 322 disk error, 323 size mismatch (body against Content-Length or the expected size),
// 324 unusable URL or target; a body with a Content-Encoding (never asked for) is a 320.
// Pause drops the connection and keeps the partial file; Continue resumes it with a range
// request and If-Range with the first answer's ETag or Last-Modified, taking only a 206 that
// starts where the file ends, whose total is the first answer's length, which carries the
// validator the first answer carried, and only when the partial file is still the one the
// library left (same file, same size, unchanged). A 200 restarts the file; any other answer
// gets one fresh request from zero. A validator longer than 8 KiB rules out resuming, and an
// answer with two different Content-Lengths is a 320. Cancel and Free remove the partial file.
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
