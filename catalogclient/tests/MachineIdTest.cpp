#include "catalogclient/MachineId.h"

#include <gtest/gtest.h>

#include <regex>

#include "catalogclient/Md5.h"

namespace tessnet {
namespace {

LinkInterface Link(unsigned index, bool loopback, std::initializer_list<std::uint8_t> bytes) {
  LinkInterface link;
  link.index = index;
  link.loopback = loopback;
  link.addressLength = bytes.size();
  std::copy(bytes.begin(), bytes.end(), link.address.begin());
  return link;
}

TEST(MachineAddress, PicksLowestIndexedNonLoopbackInterfaceWithAnAddress) {
  const LinkInterface lo = Link(1, true, {0, 0, 0, 0, 0, 0});
  const LinkInterface loWithBytes = Link(1, true, {0x02, 1, 2, 3, 4, 5});
  const LinkInterface eth = Link(3, false, {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f});
  const LinkInterface wlan = Link(2, false, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01});
  const LinkInterface tunnel = Link(0, false, {});
  const LinkInterface zeros = Link(0, false, {0, 0, 0, 0, 0, 0});
  const LinkInterface infiniband = Link(0, false, {1, 2, 3, 4, 5, 6, 7, 8});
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

TEST(MachineToken, IsTheDigestOfTheSeventeenAddressBytes) {
  const std::string address = "0A-1B-2C-3D-4E-5F";
  EXPECT_EQ(MachineTokenFor(address), CMd5A().MDString(address));
  EXPECT_EQ(MachineTokenFor(address).size(), 32u);
}

TEST(MachineToken, FallbackIsStableLowercaseHex) {
  const std::string token = MachineTokenFor(std::nullopt);
  EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32}"))) << token;
  EXPECT_EQ(MachineTokenFor(std::nullopt), token);
  EXPECT_EQ(ReadMachineToken(), ReadMachineToken());
}

}  // namespace
}  // namespace tessnet
