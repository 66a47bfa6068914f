// The machine address and the machine token that identifies this PC in every report.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessnet {

// One link-layer interface as the system lists it.
struct LinkInterface {
  unsigned index = 0;
  bool loopback = false;
  std::size_t addressLength = 0;
  std::array<std::uint8_t, 8> address{};
};

// "%02X-%02X-%02X-%02X-%02X-%02X" of the first six bytes: 17 characters.
std::string FormatMachineAddress(const std::array<std::uint8_t, 8>& address);

// The address text of the non-loopback interface with the lowest index that has a six-byte,
// not all-zero hardware address; nothing when none has one.
std::optional<std::string> PickMachineAddress(std::span<const LinkInterface> interfaces);

// The interfaces of this machine; empty when they cannot be listed.
std::vector<LinkInterface> ListLinkInterfaces();

// MD5 of the address text as 32 lowercase hex digits. Without an address, a stable token
// derived from the system's machine id (or a fixed text when even that is missing).
std::string MachineTokenFor(const std::optional<std::string>& address);

// The token of this machine, read afresh.
std::string ReadMachineToken();

}  // namespace tessnet
