// libTessfetch.so: HTTP(S) transfers into files, one transfer thread per instance.
// Callbacks run on the instance's transfer thread. None of the calls below waits for a
// callback running on another thread, so a caller may hold a lock that the callbacks take.
#pragma once

#include <cstdint>

#define TESSFETCH_API extern "C" __attribute__((visibility("default")))

// Progress: handle, value (unused by callers), whole percent 0..100, context.
using TessfetchProgressCallback = void (*)(int handle, float value, int percent, void* context);
// Status: handle, code, context. 301 or 303 complete and in place, 302 nothing to report,
// any other code a failure.
using TessfetchStatusCallback = void (*)(int handle, int code, void* context);

// Handle of a new instance, 0 on failure.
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
