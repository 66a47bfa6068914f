/*
 * Turns the argument list into ServiceOptions in one pass, stopping at the first error. Options
 * not given keep the defaults in the struct, and a repeated option overwrites the earlier value.
 * Number parsing goes through ParseInt, which the byte counts build on as well. Checks on required
 * and non-empty values follow the loop, when every argument has been seen. After a false return
 * the options may be partly filled.
 */
#include "service/src/Options.h"

#include <charconv>
#include <limits>

namespace tessaly::service {
namespace {

// The whole text must be one number: blanks, a leading plus and trailing characters all fail. On
// false, `value` may still have been changed.
bool ParseInt(const std::string& text, long long low, long long high, long long& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty() && value >= low && value <= high;
}

}  // namespace

std::string Usage() {
  return "usage: tessaly-catalogd --data DIR [--host ADDR] [--https-port N] [--http-port N]\n"
         "         [--cert FILE --key FILE] [--port-file FILE] [--report-log FILE] [--rate BYTES]\n"
         "         [--rate-only PATH] [--list-rate BYTES] [--version-code N] [--version-url URL]\n"
         "         [--threads N] [--quiet]\n";
}

bool ParseByteCount(const std::string& text, std::uint64_t& bytes) {
  if (text.empty()) return false;
  std::string digits = text;
  std::uint64_t unit = 1;
  const char last = digits.back();
  if (last == 'k' || last == 'K') unit = 1024;
  if (last == 'm' || last == 'M') unit = 1024 * 1024;
  if (unit != 1) digits.pop_back();
  long long value = 0;
  if (!ParseInt(digits, 0, std::numeric_limits<long long>::max(), value)) return false;
  // Dividing the limit tests for overflow without causing it. "200k" passes and gives 200 * 1024 =
  // 204800; a lone "k" has already failed above, as no digits are left.
  if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::uint64_t>::max() / unit) return false;
  bytes = static_cast<std::uint64_t>(value) * unit;
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, ServiceOptions& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& name = args[i];
    // Help travels as an error message; main compares it with Usage() to print it on standard
    // output and exit with 0.
    if (name == "--help" || name == "-h") {
      error = Usage();
      return false;
    }
    // Handled before the check for a value, or a final --quiet would be told it needs one.
    if (name == "--quiet") {
      options.quiet = true;
      continue;
    }
    if (i + 1 >= args.size()) {
      error = name.rfind("--", 0) == 0 ? name + " needs a value" : "unexpected argument " + name;
      return false;
    }
    // The next argument is taken whatever it looks like, so "--data --quiet" sets the folder to
    // "--quiet".
    const std::string& value = args[++i];
    long long number = 0;
    auto port = [&](int& out) {
      if (!ParseInt(value, 0, 65535, number)) return false;
      out = static_cast<int>(number);
      return true;
    };
    bool ok = true;
    if (name == "--data") {
      options.data = value;
    } else if (name == "--host") {
      options.host = value;
    } else if (name == "--https-port") {
      ok = port(options.httpsPort);
    } else if (name == "--http-port") {
      ok = port(options.httpPort);
    } else if (name == "--cert") {
      options.cert = value;
    } else if (name == "--key") {
      options.key = value;
    } else if (name == "--port-file") {
      options.portFile = value;
    } else if (name == "--report-log") {
      options.reportLog = value;
    } else if (name == "--rate") {
      ok = ParseByteCount(value, options.rateBytesPerSecond);
    } else if (name == "--rate-only") {
      options.rateOnly = value;
      // An empty path is refused because an empty rateOnly means that the limit applies to all
      // files.
      ok = !value.empty();
    } else if (name == "--list-rate") {
      ok = ParseByteCount(value, options.listRateBytesPerSecond);
    } else if (name == "--version-code") {
      ok = ParseInt(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number);
      options.versionCode = static_cast<int>(number);
    } else if (name == "--version-url") {
      options.versionUrl = value;
    } else if (name == "--threads") {
      ok = ParseInt(value, 1, kMaxThreads, number);
      options.threads = static_cast<int>(number);
    } else {
      error = "unknown option " + name;
      return false;
    }
    if (!ok) {
      error = "bad value for " + name + ": " + value;
      return false;
    }
  }
  if (options.data.empty()) {
    error = "--data DIR is required";
    return false;
  }
  // Both have defaults, so this is reached only when an empty value was passed.
  if (options.host.empty() || options.reportLog.empty()) {
    error = "--host and --report-log must not be empty";
    return false;
  }
  return true;
}

}  // namespace tessaly::service
