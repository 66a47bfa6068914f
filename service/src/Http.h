// cpp-httplib as Debian builds it: TLS through OpenSSL, zlib and brotli compression. The
// definitions come from its pkg-config file and must match the library's.
#pragma once

#if !defined(CPPHTTPLIB_OPENSSL_SUPPORT)
#error "build against cpp-httplib through its pkg-config flags"
#endif
#include <httplib.h>
