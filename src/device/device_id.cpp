#include "device/device_id.h"

#include <dirent.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "core/file_util.h"
#include "core/json_util.h"
#include "device/system_sources.h"
#include "device/unicode_text.h"

namespace varo {

namespace {

// Firmware and interface files are tiny; anything bigger is not one.
constexpr std::size_t kMaxSourceFileSize = 64 * 1024;

std::string RemoveColonsLower(std::string_view address) {
  std::string out;
  for (char c : address) {
    if (c != ':') out.push_back(c);
  }
  return AsciiLower(out);
}

// Trims, lower-cases and keeps only ASCII letters and digits.
std::string CleanIdentifier(std::string_view text) {
  std::string out;
  for (char c : AsciiLower(TrimUnicodeSpace(text))) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

bool StartsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

Result<std::vector<std::string>> ListDirSorted(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return SystemError("open", dir, errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

Result<std::vector<OsInterface>> OsInterfaces(const SystemSources& sources) {
  const SystemSources src = WithRealMachineDefaults(sources);
  auto list = src.listInterfaces();
  if (!list) return list.error().Wrap("failed to get network interfaces");
  return list;
}

}  // namespace

std::string GetenvDefault(std::string_view name, std::string_view def) {
  const char* v = std::getenv(std::string(name).c_str());
  // A variable set to an empty string counts as unset and gives the default.
  if (v != nullptr && *v != '\0') return v;
  return std::string(def);
}

bool isPhysicalEthernet(std::string_view name) {
  const std::string lower = AsciiLower(name);
  if (StartsWithAny(lower, {"lan", "en", "eth", "em", "eno", "enp", "ens", "enx", "en0", "ethernet",
                            "local area connection", "mgbe", "igb", "ixgbe"})) {
    return true;
  }
  if (StartsWithAny(lower, {"lo", "veth", "docker", "br-", "br", "virbr", "tap", "tun", "wl", "wifi", "wwan", "ppp",
                            "dummy", "bond", "team", "usb", "vmnet", "vbox", "rndis"})) {
    return false;
  }
  return true;
}

bool isVirtualInterface(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kMarks = {"docker", "veth",    "br",   "tun",   "tap",
                                                              "virbr",  "vmnet",   "vbox", "dummy", "rndis",
                                                              "usb",    "virtual", ":"};
  return std::any_of(kMarks.begin(), kMarks.end(),
                     [&](std::string_view m) { return name.find(m) != std::string_view::npos; });
}

bool isAllZeros(std::string_view addressBytes) {
  // An empty address also gives true, so callers skip interfaces that have no hardware address.
  return std::all_of(addressBytes.begin(), addressBytes.end(), [](char b) { return b == 0; });
}

Result<std::vector<NetworkInterface>> GetHostPhysicalEthernetInterfaces(const SystemSources& sources) {
  const std::string sys = WithRealMachineDefaults(sources).sysRoot;
  auto names = ListDirSorted(sys + "/class/net");
  if (!names) return names.error().Wrap("failed to read host interfaces");
  std::vector<NetworkInterface> out;
  for (const std::string& name : *names) {
    if (name == "lo" || isVirtualInterface(name) || !isPhysicalEthernet(name)) continue;
    auto content = ReadFile(sys + "/class/net/" + name + "/address", kMaxSourceFileSize);
    if (!content) continue;
    std::string mac = RemoveColonsLower(TrimUnicodeSpace(*content));
    if (mac.empty() || mac == "000000000000") continue;
    NetworkInterface iface;
    iface.Name = name;
    iface.MACAddress = std::move(mac);
    out.push_back(std::move(iface));
  }
  return out;
}

Result<std::string> GetSmallestHostPhysicalEthernetMAC(const SystemSources& sources) {
  auto list = GetHostPhysicalEthernetInterfaces(sources);
  if (!list) return list.error();
  if (list->empty()) return Error("no physical ethernet interfaces found on host");
  auto first = std::min_element(list->begin(), list->end(),
                                [](const NetworkInterface& a, const NetworkInterface& b) { return a.Name < b.Name; });
  return first->MACAddress;
}

Result<std::string> GetSmallestPhysicalEthernetInterfaceName(const SystemSources& sources) {
  auto list = OsInterfaces(sources);
  if (!list) return list.error();
  std::vector<std::string> names;
  for (const OsInterface& iface : *list) {
    if (!iface.loopback && isPhysicalEthernet(iface.name) && !isAllZeros(iface.hardwareAddr)) {
      names.push_back(iface.name);
    }
  }
  if (names.empty()) return Error("no physical ethernet interfaces found");
  return *std::min_element(names.begin(), names.end());
}

Result<std::string> GetSmallestPhysicalEthernetInterfaceMAC(const SystemSources& sources) {
  auto name = GetSmallestPhysicalEthernetInterfaceName(sources);
  if (!name) return name.error();
  auto list = OsInterfaces(sources);
  if (!list) return list.error();
  auto it = std::find_if(list->begin(), list->end(), [&](const OsInterface& i) { return i.name == *name; });
  if (it == list->end()) return Error("interface " + *name + " not found");
  if (isAllZeros(it->hardwareAddr)) return Error("interface " + *name + " has no valid MAC address");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : it->hardwareAddr) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0x0F]);
  }
  return out;
}

Result<std::string> GetPrimaryMac(const SystemSources& sources) {
  const SystemSources src = WithRealMachineDefaults(sources);
  if (IsDirectory(src.sysRoot + "/class/net")) {
    auto mac = GetSmallestHostPhysicalEthernetMAC(src);
    if (mac && !mac->empty()) return CleanIdentifier(*mac);
  }
  auto mac = GetSmallestPhysicalEthernetInterfaceMAC(src);
  if (mac && !mac->empty()) return CleanIdentifier(*mac);
  auto serial = ReadFile(src.procRoot + "/device-tree/serial-number", kMaxSourceFileSize);
  if (!serial) {
    return Error("failed to get primary MAC address: " + (mac ? std::string() : mac.error().message()));
  }
  return CleanIdentifier(*serial);
}

std::string GetDeviceUID(const SystemSources& sources) {
  if (std::string id = GetenvDefault("DEVICE_ID", ""); !id.empty()) return id;
  const SystemSources src = WithRealMachineDefaults(sources);
  if (auto mac = GetPrimaryMac(src); mac && !mac->empty()) return *mac;
  auto host = src.hostName();
  if (!host) return "unknown";
  std::string shortName = host->substr(0, host->find('.'));
  return shortName.empty() ? "unknown" : shortName;
}

}  // namespace varo
