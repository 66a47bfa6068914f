// tessaly-sign: appends a package signature, or checks one the way the installer does.
//   tessaly-sign sign --cert FILE --key FILE [--chain FILE] --out OUT IN
//   tessaly-sign verify --trust FILE PACKAGE
#include <iostream>
#include <string>
#include <vector>

#include "platform/trust/PackageSigning.h"
#include "platform/trust/PackageTrust.h"

namespace {

using namespace tessaly::platform;

constexpr const char* kUsage =
    "usage: tessaly-sign sign --cert FILE --key FILE [--chain FILE] --out OUT IN\n"
    "       tessaly-sign verify --trust FILE PACKAGE\n";

// Exit status 2 marks misuse, while 1 means the command ran and failed. The text goes to stderr,
// so stdout carries only the result that Verify prints.
int Usage() {
  std::cerr << kUsage;
  return 2;
}

// Splits "--name value" pairs from the one positional argument; false on anything else.
bool Split(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>>& named,
           std::string& positional) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      // A name in last place has no value left to take, as in "sign in.pkg --out".
      if (i + 1 >= args.size()) return false;
      // The next argument becomes the value whatever it looks like: "--cert --key k" gives the
      // pair (--cert, --key) and the positional k. Names are not checked here; Sign and Verify
      // refuse the ones they don't know.
      named.emplace_back(args[i], args[i + 1]);
      ++i;
    } else if (positional.empty()) {
      positional = args[i];
    } else {
      return false;
    }
  }
  return !positional.empty();
}

int Sign(const std::vector<std::pair<std::string, std::string>>& named, const std::string& in) {
  SigningFiles files;
  std::string out;
  for (const auto& [name, value] : named) {
    // A repeated name overwrites the earlier value, so the last one counts.
    if (name == "--cert") files.certificate = value;
    else if (name == "--key") files.key = value;
    else if (name == "--chain") files.chain = value;
    else if (name == "--out") out = value;
    else return Usage();
  }
  // The chain may stay empty; the other two files and the output may not.
  if (files.certificate.empty() || files.key.empty() || out.empty()) return Usage();
  std::string error;
  if (!SignPackage(files, in, out, error)) {
    std::cerr << "tessaly-sign: " << error << "\n";
    return 1;
  }
  return 0;
}

int Verify(const std::vector<std::pair<std::string, std::string>>& named, const std::string& package) {
  std::string trust;
  for (const auto& [name, value] : named) {
    if (name != "--trust") return Usage();
    trust = value;
  }
  if (trust.empty()) return Usage();
  const TrustResult result = CheckPackageTrust(package, trust);
  std::cout << TrustResultName(result) << "\n";
  // The result's name is printed either way, but only Trusted gives exit status 0, so scripts can
  // rely on the status alone.
  return result == TrustResult::Trusted ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // This check also keeps argv + 2 below from passing the end of the array. With exactly two
  // entries the range is empty, and Split refuses it for lack of a positional argument.
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::vector<std::pair<std::string, std::string>> named;
  std::string positional;
  if (!Split(std::vector<std::string>(argv + 2, argv + argc), named, positional)) return Usage();
  if (command == "sign") return Sign(named, positional);
  if (command == "verify") return Verify(named, positional);
  return Usage();
}
