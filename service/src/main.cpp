// tessaly-catalogd: the reference catalog service. See service/README.md for the command line.
#include <signal.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "service/src/CatalogService.h"
#include "service/src/Options.h"

int main(int argc, char** argv) {
  using namespace tessaly::service;
  ServiceOptions options;
  options.cert = TESSALY_DEFAULT_PKI_DIR "/server.pem";
  options.key = TESSALY_DEFAULT_PKI_DIR "/server-key.pem";
  std::string error;
  if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    if (error == Usage()) {  // --help
      std::cout << error;
      return 0;
    }
    std::cerr << "tessaly-catalogd: " << error << "\n" << Usage();
    return 2;
  }

  // Every thread inherits the blocked set, so the signals reach only the sigwait below; a
  // peer that hangs up mid-write must not end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  CatalogService service(options);
  if (!service.Start(error)) {
    std::cerr << "tessaly-catalogd: " << error << "\n";
    return 2;
  }
  std::cout << "tessaly-catalogd: catalog " << service.catalogUrl() << " tool " << service.toolUrl() << std::endl;
  int received = 0;
  sigwait(&stopSignals, &received);
  service.Stop();
  return 0;
}
