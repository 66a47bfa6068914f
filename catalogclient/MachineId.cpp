/*
 * Derives a token for this machine by taking the MD5 digest of a network interface's hardware
 * address or, when no interface has a usable one, of a machine id read from a file.
 * ReadMachineToken runs the chain: list the interfaces, mark those with a device entry, pick one,
 * digest its text. Marking has to come between listing and picking, since the list leaves
 * hasDevice false and the pick ranks by it. Nothing is kept between calls.
 */
#include "catalogclient/MachineId.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <tuple>

#include "catalogclient/Md5.h"

namespace tessnet {
namespace {

constexpr std::size_t kMacLength = 6;

// Read at most one short line: the id is 32 hex digits, anything longer is not one.
std::string ReadMachineIdFile(const char* path) {
  std::ifstream in(path);
  std::string line;
  // A file that won't open, an empty one and an overlong line all give the empty string, which
  // sends the caller on to its next source.
  if (!in || !std::getline(in, line) || line.size() > 64) return {};
  return line;
}

}  // namespace

std::string FormatMachineAddress(const std::array<std::uint8_t, 8>& address) {
  // Six pairs of digits, five dashes and the terminator: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof(text), "%02X-%02X-%02X-%02X-%02X-%02X", address[0], address[1], address[2],
                address[3], address[4], address[5]);
  return std::string(text, 17);
}

std::optional<std::string> PickMachineAddress(std::span<const LinkInterface> interfaces) {
  // Smaller ranks first: a device before none, a universal address before a local one.
  const auto rank = [](const LinkInterface& link) {
    // Bit 0x02 of the first byte marks a locally administered address: 02-... is local, 00-...
    // universal.
    const bool universal = (link.address[0] & 0x02) == 0;
    // False sorts before true, hence the negations: a device with a local address at index 5 gives
    // (false, true, 5) and beats a deviceless universal one at index 1, (true, false, 1).
    return std::tuple(!link.hasDevice, !universal, link.index);
  };
  const LinkInterface* best = nullptr;
  for (const LinkInterface& candidate : interfaces) {
    if (candidate.loopback || candidate.addressLength != kMacLength) continue;
    const bool allZero = std::all_of(candidate.address.begin(), candidate.address.begin() + kMacLength,
                                     [](std::uint8_t b) { return b == 0; });
    if (allZero) continue;
    if (best == nullptr || rank(candidate) < rank(*best)) best = &candidate;
  }
  if (best == nullptr) return std::nullopt;
  return FormatMachineAddress(best->address);
}

void MarkDeviceBacked(std::span<LinkInterface> interfaces, const std::filesystem::path& classNet) {
  for (LinkInterface& link : interfaces) {
    link.hasDevice = false;
    // The name becomes one path component, so a slash or a dot name would lead to some other
    // directory.
    if (link.name.empty() || link.name == "." || link.name == ".." || link.name.find('/') != std::string::npos) {
      continue;
    }
    std::error_code error;
    // Looks at the entry itself without following it, so a link counts even if its target is gone.
    const auto status = std::filesystem::symlink_status(classNet / link.name / "device", error);
    link.hasDevice = !error && status.type() != std::filesystem::file_type::not_found;
  }
}

std::vector<LinkInterface> ListLinkInterfaces() {
  std::vector<LinkInterface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface has one entry per address, and ifa_addr may be null; only the AF_PACKET entry
    // carries the hardware address.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    LinkInterface item;
    if (entry->ifa_name != nullptr) item.name = entry->ifa_name;
    item.index = static_cast<unsigned>(link->sll_ifindex);
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    // Longer addresses are clamped to the array's 8 bytes, and then fail the six-byte test when
    // picking.
    item.addressLength = std::min<std::size_t>(link->sll_halen, item.address.size());
    std::copy_n(link->sll_addr, item.addressLength, item.address.begin());
    out.push_back(item);
  }
  freeifaddrs(list);
  return out;
}

std::string MachineTokenFor(const std::optional<std::string>& address) {
  const CMd5A md5;
  if (address) return md5.MDString(*address);
  std::string id = ReadMachineIdFile("/etc/machine-id");
  if (id.empty()) id = ReadMachineIdFile("/var/lib/dbus/machine-id");
  // The raw machine id is not to be handed out, so only a digest of it leaves the machine.
  return md5.MDString("tessaly machine " + id);
}

std::string ReadMachineToken() {
  std::vector<LinkInterface> interfaces = ListLinkInterfaces();
  MarkDeviceBacked(interfaces, "/sys/class/net");
  return MachineTokenFor(PickMachineAddress(interfaces));
}

}  // namespace tessnet
