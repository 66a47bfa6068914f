# The program reads no configuration: service addresses and local paths are fixed at build time.
# Defaults point at the reference catalog service (service/) on loopback.
set(TESSALY_CATALOG_URL "https://127.0.0.1:18443" CACHE STRING "Catalog service address (scheme and host)")
set(TESSALY_TOOL_URL "http://127.0.0.1:18080" CACHE STRING "Tool service address (scheme and host)")
set(TESSALY_PROBE_URL "https://127.0.0.1:18443/" CACHE STRING "Address probed to test that the network is reachable")
set(TESSALY_PKI_DIR "${CMAKE_BINARY_DIR}/pki" CACHE PATH "Where setup puts the local certificates")
set(TESSALY_CA_BUNDLE "${TESSALY_PKI_DIR}/ca.pem" CACHE STRING "CA bundle for HTTPS verification; empty uses the system's")
set(TESSALY_TRUST_STORE "${TESSALY_PKI_DIR}/ca.pem" CACHE STRING "PEM roots trusted for package signatures")
set(TESSALY_OPENER "xdg-open" CACHE STRING "Program that opens a web address in the user's browser")
set(TESSALY_INSTALL_FOLDER "/opt" CACHE STRING "Default install folder handed to installers")

set(TESSALY_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in
  ${TESSALY_GENERATED_INCLUDE}/tessaly/BuildSettings.h @ONLY)
add_library(tessaly_build_settings INTERFACE)
target_include_directories(tessaly_build_settings INTERFACE ${TESSALY_GENERATED_INCLUDE})
