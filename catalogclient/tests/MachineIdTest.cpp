/*
 * Checks the way from network interfaces to the machine token: MarkDeviceBacked notes which links
 * have a device, PickMachineAddress chooses one address, and MachineTokenFor digests it or falls
 * back when there is none. The interfaces are built in memory and the device entries in a
 * temporary directory, so the expected addresses do not depend on the host. ReadMachineToken alone
 * is run against the real machine, and only for giving the same token twice.
 */
#include "catalogclient/MachineId.h"

#include <gtest/gtest.h>

#include <regex>

#include "catalogclient/Md5.h"
#include "catalogclient/testsupport/TestServers.h"

namespace tessnet {
namespace {

LinkInterface Link(unsigned index, bool loopback, std::initializer_list<std::uint8_t> bytes) {
  LinkInterface link;
  link.index = index;
  link.loopback = loopback;
  // The length is stored apart from the address array, which is how an interface with no address
  // and one with 8 bytes are told from a 6-byte one.
  link.addressLength = bytes.size();
  std::copy(bytes.begin(), bytes.end(), link.address.begin());
  return link;
}

TEST(MachineAddress, PicksLowestIndexedNonLoopbackInterfaceWithAnAddress) {
  const LinkInterface lo = Link(1, true, {0, 0, 0, 0, 0, 0});
  // Has a usable address, so only the loopback flag can rule it out.
  const LinkInterface loWithBytes = Link(1, true, {0x02, 1, 2, 3, 4, 5});
  const LinkInterface eth = Link(3, false, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
  const LinkInterface wlan = Link(2, false, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
  // This one and the next two have index 0, below eth's 3, so each would win if the index alone
  // decided. They lose for having no bytes, only zeros, or 8 bytes in place of 6.
  const LinkInterface tunnel = Link(0, false, {});
  const LinkInterface zeros = Link(0, false, {0, 0, 0, 0, 0, 0});
  const LinkInterface infiniband = Link(0, false, {1, 2, 3, 4, 5, 6, 7, 8});
  // The index decides, not the place in the list: wlan (2) beats eth (3) whether it is listed
  // after or before it.
  const struct {
    std::vector<LinkInterface> links;
    std::optional<std::string> address;
  } cases[] = {
      {{}, std::nullopt},
      {{lo}, std::nullopt},
      {{loWithBytes}, std::nullopt},
      {{lo, eth}, "0A-1B-2C-3D-4E-5F"},
      {{lo, eth, wlan}, "DE-AD-BE-EF-00-01"},
      {{wlan, eth}, "DE-AD-BE-EF-00-01"},
      {{tunnel, zeros, infiniband, eth}, "0A-1B-2C-3D-4E-5F"},
      {{tunnel, zeros}, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(PickMachineAddress(cases[i].links), cases[i].address) << "case " << i;
  }
}

// Trees in place of /sys/class/net: the entries that matter are "<name>/device".
TEST(MachineAddress, PrefersDevicesThenUniversalAddressesOverTheLowestIndex) {
  tessaly::testing::TempDir dir;
  const auto tree = [&](const std::string& name, std::initializer_list<const char*> withDevice,
                        std::initializer_list<const char*> without) {
    // Each case names its own root, so the entries of one tree cannot show up in another.
    const std::filesystem::path root = dir.path() / name;
    for (const char* link : withDevice) std::filesystem::create_directories(root / link / "device");
    for (const char* link : without) std::filesystem::create_directories(root / link);
    return root;
  };
  const auto named = [](std::string name, unsigned index, std::initializer_list<std::uint8_t> bytes) {
    LinkInterface link = Link(index, false, bytes);
    // The name ties a link to its directory in the tree, so the two have to match.
    link.name = std::move(name);
    return link;
  };
  // ifb and docker bridges make up locally administered addresses, new at each boot.
  const LinkInterface ifb = named("ifb0", 2, {0x6a, 0x11, 0x22, 0x33, 0x44, 0x55});
  const LinkInterface bridge = named("docker0", 3, {0x02, 0x42, 0xac, 0x11, 0x00, 0x02});
  // Bit 0x02 of the first byte marks a local address: 0x6a, 0x02 and 0x12 have it set, while 0x00
  // and 0x3c do not.
  const LinkInterface eth = named("eth0", 4, {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
  const LinkInterface wlan = named("wlan0", 5, {0x3c, 0xa9, 0xf4, 0x01, 0x02, 0x03});
  const LinkInterface usbLocal = named("usb0", 6, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc});
  const LinkInterface tap = named("tap0", 7, {0x00, 0x16, 0x3e, 0x00, 0x00, 0x01});
  // The order is device, then universal address, then index. In "d" nothing has a device, and tap0
  // wins with index 7 over 2 and 3 because its address is universal. With no tree at all no link
  // counts as a device, so eth0 (4) beats ifb0 (2) in the same way.
  const struct {
    const char* name;
    std::filesystem::path classNet;
    std::vector<LinkInterface> links;
    std::optional<std::string> address;
  } cases[] = {
      {"a device wins over a lower virtual index", tree("a", {"eth0"}, {"ifb0", "docker0"}), {ifb, bridge, eth},
       "00-1B-2C-3D-4E-5F"},
      {"among devices, the lowest index", tree("b", {"eth0", "wlan0"}, {"ifb0"}), {ifb, wlan, eth},
       "00-1B-2C-3D-4E-5F"},
      {"a device with a local address still wins", tree("c", {"usb0"}, {"tap0"}), {tap, usbLocal},
       "12-34-56-78-9A-BC"},
      {"no device: a universal address wins", tree("d", {}, {"ifb0", "docker0", "tap0"}), {ifb, bridge, tap},
       "00-16-3E-00-00-01"},
      {"no device, all local: the lowest index", tree("e", {}, {"ifb0", "docker0"}), {bridge, ifb},
       "6A-11-22-33-44-55"},
      {"no tree at all", dir.path() / "missing", {ifb, eth, wlan}, "00-1B-2C-3D-4E-5F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // MarkDeviceBacked writes into the links, and the cases are const.
    std::vector<LinkInterface> links = c.links;
    MarkDeviceBacked(links, c.classNet);
    EXPECT_EQ(PickMachineAddress(links), c.address);
  }
}

TEST(MachineToken, IsTheDigestOfTheSeventeenAddressBytes) {
  const std::string address = "0A-1B-2C-3D-4E-5F";
  // The digest covers the text, 12 upper-case hex digits and 5 dashes, not the 6 raw bytes;
  // another letter case or separator would change the token of every machine.
  EXPECT_EQ(MachineTokenFor(address), CMd5A().MDString(address));
  EXPECT_EQ(MachineTokenFor(address).size(), 32u);
}

TEST(MachineToken, FallbackIsStableLowercaseHex) {
  const std::string token = MachineTokenFor(std::nullopt);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  // Without an address the token must still repeat from call to call, so nothing random or
  // time-based may go into it.
  EXPECT_EQ(MachineTokenFor(std::nullopt), token);
  EXPECT_EQ(ReadMachineToken(), ReadMachineToken());
}

}  // namespace
}  // namespace tessnet
