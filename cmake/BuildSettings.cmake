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
# The sample's list answer takes about 640 bytes an application, so 20,000 take about 12.8 MB;
# 32 MiB leaves room for texts two and a half times as long.
set(TESSALY_ANSWER_CEILING "33554432" CACHE STRING
  "Bytes a service answer may reach in the client libraries; a larger one is cut and never parsed")
if(NOT TESSALY_ANSWER_CEILING MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TESSALY_ANSWER_CEILING must be a positive number of bytes, not '${TESSALY_ANSWER_CEILING}'")
endif()
# An installer that has not ended by then is ended, and its install counts as failed.
set(TESSALY_INSTALL_TIME_LIMIT "1800" CACHE STRING "Seconds one installer may run before it is ended")
if(NOT TESSALY_INSTALL_TIME_LIMIT MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "TESSALY_INSTALL_TIME_LIMIT must be a positive number of seconds, not '${TESSALY_INSTALL_TIME_LIMIT}'")
endif()

set(TESSALY_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated/include)
configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in
  ${TESSALY_GENERATED_INCLUDE}/tessaly/BuildSettings.h @ONLY)
add_library(tessaly_build_settings INTERFACE)
target_include_directories(tessaly_build_settings INTERFACE ${TESSALY_GENERATED_INCLUDE})
