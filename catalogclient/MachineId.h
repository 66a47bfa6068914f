// The machine address and the machine token that identifies this PC in every report.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessnet {

// One link-layer interface as the system lists it.
struct LinkInterface {
  std::string name;
  unsigned index = 0;
  bool loopback = false;
  bool hasDevice = false;  // backed by a device, not made up by software (bridges, tunnels, ifb)
  std::size_t addressLength = 0;
  std::array<std::uint8_t, 8> address{};
};

// "%02X-%02X-%02X-%02X-%02X-%02X" of the first six bytes: 17 characters.
std::string FormatMachineAddress(const std::array<std::uint8_t, 8>& address);

// The address text of a non-loopback interface with a six-byte, not all-zero hardware
// address; nothing when none has one. Virtual interfaces often get a new random address at
// each boot, so the choice prefers one backed by a device, then a universally administered
// address, then the lowest index.
std::optional<std::string> PickMachineAddress(std::span<const LinkInterface> interfaces);

// The interfaces of this machine, without hasDevice; empty when they cannot be listed.
std::vector<LinkInterface> ListLinkInterfaces();

// Sets hasDevice from a tree laid out as /sys/class/net: "<name>/device" exists.
void MarkDeviceBacked(std::span<LinkInterface> interfaces, const std::filesystem::path& classNet);

// MD5 of the address text as 32 lowercase hex digits. Without an address, a stable token
// derived from the system's machine id (or a fixed text when even that is missing).
std::string MachineTokenFor(const std::optional<std::string>& address);

// The token of this machine, read afresh.
std::string ReadMachineToken();

}  // namespace tessnet
