#include "device/device_id.h"

#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "device/system_sources.h"
#include "fixture.h"

namespace varo {
namespace {

using testing_support::FakeMachine;
using testing_support::ScopedEnv;

// Builds a string byte by byte because hardware addresses may contain zeros, at which a conversion
// from a plain literal would stop.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(GetenvDefaultTest, UsesNonEmptyValueExactlyAsItStands) {
  const struct {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {std::nullopt, "fallback"},
      {"", "fallback"},
      {"  spaced  ", "  spaced  "},
      {"\"quoted\"", "\"quoted\""},
  };
  for (const auto& c : cases) {
    ScopedEnv env("VARO_TEST_GETENV", c.value);
    EXPECT_EQ(GetenvDefault("VARO_TEST_GETENV", "fallback"), c.want) << c.value.value_or("<unset>");
  }
}

TEST(InterfaceNameTest, PhysicalEthernetByPrefix) {
  const struct {
    const char* name;
    bool physical;
  } cases[] = {
      {"eth0", true},
      {"ENP3S0", true},
      {"enx001b21a4c0de", true},
      {"Local Area Connection 2", true},
      {"mgbe0", true},
      {"can0", true},
      {"ib0", true},
      {"lo", false},
      {"lower0", false},
      {"wlan0", false},
      {"Wifi0", false},
      {"docker0", false},
      {"br-1a2b", false},
      {"bridge0", false},
      {"veth12ab", false},
      {"bond0", false},
      {"usb0", false},
      {"tun0", false},
      {"ppp0", false},
      {"vboxnet0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPhysicalEthernet(c.name), c.physical) << c.name;
}

TEST(InterfaceNameTest, VirtualByCaseSensitiveContainment) {
  const struct {
    const char* name;
    bool isVirtual;
  } cases[] = {
      {"eth0", false},       {"fabric0", true},   {"eth0:1", true}, {"mydocker", true}, {"Docker0", false},
      {"ovs-virtual", true}, {"eth0.100", false}, {"enusb1", true}, {"tap0", true},     {"ens3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isVirtualInterface(c.name), c.isVirtual) << c.name;
}

TEST(InterfaceNameTest, AllZeros) {
  // The check works on raw bytes. An empty address counts as all zeros, so one test rules out both
  // missing and zeroed addresses.
  EXPECT_TRUE(isAllZeros(""));
  EXPECT_TRUE(isAllZeros(Bytes({0, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(isAllZeros(Bytes({0, 0, 0, 0, 0, 1})));
}

class DeviceIdTest : public ::testing::Test {
 protected:
  // A DEVICE_ID inherited from the caller's environment would win over every source set up below.
  ScopedEnv noDeviceId_{"DEVICE_ID", std::nullopt};
  FakeMachine machine_;
};

TEST_F(DeviceIdTest, HostScanKeepsOnlyWiredInterfacesWithAnAddress) {
  machine_.SysNet("lo", "00:00:00:00:00:00\n");
  machine_.SysNet("eth0", "00:1B:21:A4:C0:DE\n");
  machine_.SysNet("eth0.100", "00:1b:21:a4:c0:df\n");
  machine_.SysNet("eth0:1", "00:1b:21:a4:c0:e0\n");
  machine_.SysNet("fabric0", "00:1b:21:a4:c0:e1\n");
  machine_.SysNet("wlan0", "00:1b:21:a4:c0:e2\n");
  machine_.SysNet("docker0", "02:42:ac:11:00:01\n");
  machine_.SysNet("eth2", "00:00:00:00:00:00\n");
  machine_.SysNet("eth3", "\n");
  machine_.Dir("sys/class/net/eth4");  // no address file
  machine_.SysNet("can0", "aa:bb\n");

  auto list = GetHostPhysicalEthernetInterfaces(machine_.sources());
  ASSERT_TRUE(list.ok()) << list.error().message();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& i : *list) got.emplace_back(i.Name, i.MACAddress);
  const std::vector<std::pair<std::string, std::string>> want = {{"can0", "aabb"},
                                                                 {"eth0", "001b21a4c0de"},
                                                                 {"eth0.100", "001b21a4c0df"}};
  EXPECT_EQ(got, want);
}

TEST_F(DeviceIdTest, SmallestMeansFirstNameNotSmallestAddress) {
  machine_.SysNet("eth1", "00:00:00:00:00:02\n");
  machine_.SysNet("eth0", "00:00:00:00:00:09\n");
  EXPECT_EQ(GetDeviceUID(machine_.sources()), "000000000009");
}

TEST_F(DeviceIdTest, DeviceIdVariableWinsAsItStands) {
  machine_.SysNet("eth0", "00:00:00:00:00:09\n");
  {
    ScopedEnv id("DEVICE_ID", "  Custom-ID  ");
    EXPECT_EQ(GetDeviceUID(machine_.sources()), "  Custom-ID  ");
  }
  ScopedEnv empty("DEVICE_ID", "");
  EXPECT_EQ(GetDeviceUID(machine_.sources()), "000000000009");
}

TEST_F(DeviceIdTest, HostScanErrors) {
  auto missing = GetSmallestHostPhysicalEthernetMAC(machine_.sources());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(),
            "failed to read host interfaces: open " + machine_.Path("sys/class/net") + ": no such file or directory");
  machine_.SysNet("wlan0", "00:1b:21:a4:c0:e2\n");
  auto none = GetSmallestHostPhysicalEthernetMAC(machine_.sources());
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "no physical ethernet interfaces found on host");
}

TEST_F(DeviceIdTest, ProcessInterfaceListIsUsedWithoutUsableHostScan) {
  // Loopback, wireless and address-less interfaces do not count; the
  // virtual-name rule of the host scan does not apply here.
  machine_.interfaces_ = {
      {"lo", true, Bytes({0, 0, 0, 0, 0, 0})},
      {"wlan0", false, Bytes({0x10, 0, 0, 0, 0, 1})},
      {"eth0", false, Bytes({0, 0, 0, 0, 0, 0})},
      {"eth1", false, Bytes({0x00, 0x1B, 0x21, 0xA4, 0xC0, 0xDE})},
      {"enbr0", false, Bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x0A})},
  };
  EXPECT_EQ(GetDeviceUID(machine_.sources()), "02000000000a");  // no /sys/class/net at all

  machine_.SysNet("wlan0", "00:1b:21:a4:c0:e2\n");  // present but nothing wired
  EXPECT_EQ(GetDeviceUID(machine_.sources()), "02000000000a");

  machine_.interfaces_ = {{"eth0", false, Bytes({0, 0x1b, 0x21, 0xa4, 0xc0, 0xde, 0x00, 0xff})}};
  EXPECT_EQ(GetSmallestPhysicalEthernetInterfaceMAC(machine_.sources()).value(), "001b21a4c0de00ff");
}

TEST_F(DeviceIdTest, InterfaceVanishingBetweenListingsIsReported) {
  int calls = 0;
  SystemSources sources = machine_.sources();
  const std::vector<OsInterface> first = {{"eth0", false, Bytes({0, 0, 0, 0, 0, 1})}};
  sources.listInterfaces = [&]() -> Result<std::vector<OsInterface>> {
    return ++calls == 1 ? first : std::vector<OsInterface>{};
  };
  auto mac = GetSmallestPhysicalEthernetInterfaceMAC(sources);
  ASSERT_FALSE(mac.ok());
  EXPECT_EQ(mac.error().message(), "interface eth0 not found");
}

TEST_F(DeviceIdTest, DeviceTreeSerialNumberIsCleaned) {
  machine_.File("proc/device-tree/serial-number", std::string("SN-00A1\0", 8));
  EXPECT_EQ(GetDeviceUID(machine_.sources()), "sn00a1");
}

TEST_F(DeviceIdTest, PrimaryMacFailureCarriesTheInterfaceListError) {
  auto empty = GetPrimaryMac(machine_.sources());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message(), "failed to get primary MAC address: no physical ethernet interfaces found");

  machine_.interfacesError_ = "netlink: permission denied";
  auto failed = GetPrimaryMac(machine_.sources());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "failed to get primary MAC address: failed to get network interfaces: netlink: permission denied");
}

TEST_F(DeviceIdTest, HostNameIsTheLastResort) {
  const struct {
    std::optional<std::string> host;
    std::string want;
  } cases[] = {
      {"edge-01.plant.local", "edge-01"},
      {"edge-02", "edge-02"},
      {std::nullopt, "unknown"},
      {"", "unknown"},
  };
  for (const auto& c : cases) {
    machine_.hostName_ = c.host;
    EXPECT_EQ(GetDeviceUID(machine_.sources()), c.want) << c.host.value_or("<unreadable>");
  }
}

TEST(SystemSourcesTest, RealMachineIsTheDefault) {
  const SystemSources& s = RealSystemSources();
  EXPECT_EQ(s.sysRoot, "/sys");
  EXPECT_EQ(s.procRoot, "/proc");
  EXPECT_EQ(s.etcRoot, "/etc");
  auto list = s.listInterfaces();
  ASSERT_TRUE(list.ok()) << list.error().message();
  EXPECT_TRUE(std::any_of(list->begin(), list->end(), [](const OsInterface& i) { return i.loopback; }));

  // The identifier comes from this machine: the address of one of its
  // network interfaces (as /sys shows it, without colons), and surely so when
  // it has an "eth"/"en" one; else its short host name.
  ScopedEnv unset("DEVICE_ID", std::nullopt);
  std::vector<std::string> addresses;
  bool wired = false;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/sys/class/net", ec)) {
    std::string address = testing_support::ReadAll(e.path() / "address");
    std::erase_if(address, [](char c) { return c == ':' || c == '\n'; });
    if (address.empty() || address.find_first_not_of('0') == std::string::npos) continue;
    addresses.push_back(address);
    const std::string name = e.path().filename();
    wired |= name.starts_with("eth") || name.starts_with("en");
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string shortHost = std::string(host).substr(0, std::string(host).find('.'));
  const std::string id = GetDeviceUID();
  const bool isAddress = std::find(addresses.begin(), addresses.end(), id) != addresses.end();
  if (wired) {
    EXPECT_TRUE(isAddress) << id << " is no interface address of this machine";
  } else {
    EXPECT_TRUE(isAddress || id == shortHost) << id << " is neither an interface address nor the host name";
  }
}

// A fixture fills only what it replaces; every function that reads the
// machine takes the rest from the real one (an empty interface list or host
// name reader never gets called).
TEST(SystemSourcesTest, EmptyMembersFallBackToTheRealMachine) {
  SystemSources partial;
  partial.sysRoot = "";
  partial.etcRoot = "/fixture/etc";
  partial.hostName = []() -> Result<std::string> { return std::string("fixed-host"); };
  const SystemSources s = WithRealMachineDefaults(partial);
  EXPECT_EQ(s.sysRoot, "/sys");
  EXPECT_EQ(s.procRoot, "/proc");
  EXPECT_EQ(s.etcRoot, "/fixture/etc");
  EXPECT_EQ(s.hostName().value(), "fixed-host");
  ASSERT_TRUE(s.listInterfaces);

  const SystemSources empty{"", "", "", {}, {}};
  const auto real = GetSmallestPhysicalEthernetInterfaceName(RealSystemSources());
  const auto fromEmpty = GetSmallestPhysicalEthernetInterfaceName(empty);
  EXPECT_EQ(fromEmpty.ok() ? *fromEmpty : fromEmpty.error().message(), real.ok() ? *real : real.error().message());
  ScopedEnv unset("DEVICE_ID", std::nullopt);
  EXPECT_EQ(GetDeviceUID(empty), GetDeviceUID());
}

// getifaddrs hands over link-layer addresses longer than the 8 bytes that
// struct sockaddr_ll declares (20 for InfiniBand) in a larger buffer; all of
// them count.
TEST(SystemSourcesTest, LinkLayerAddressKeepsEveryByte) {
  struct {
    sockaddr_ll ll;
    unsigned char room[kMaxLinkLayerAddress];
  } buf{};
  buf.ll.sll_family = AF_PACKET;
  // The pointer is derived from the whole buffer rather than from sll_addr, whose declared 8 bytes
  // the loop runs past; the writes continue into room.
  auto* bytes = reinterpret_cast<unsigned char*>(&buf) + offsetof(sockaddr_ll, sll_addr);
  std::string all;
  for (std::size_t i = 0; i < kMaxLinkLayerAddress; ++i) {
    bytes[i] = static_cast<unsigned char>(0xa0 + i);
    all.push_back(static_cast<char>(0xa0 + i));
  }
  // The bytes run a0, a1, a2 and so on, so a shifted or shortened copy shows up: length 6 must
  // give a0 to a5, and 0 an empty string.
  for (std::size_t halen : {0u, 6u, 8u, 20u, 24u}) {
    buf.ll.sll_halen = static_cast<unsigned char>(halen);
    EXPECT_EQ(LinkLayerAddress(reinterpret_cast<const sockaddr*>(&buf)), all.substr(0, halen)) << halen;
  }
}

}  // namespace
}  // namespace varo
