#include "device/system_sources.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <map>

namespace varo {

SystemSources WithRealMachineDefaults(SystemSources s) {
  const SystemSources real;
  if (s.sysRoot.empty()) s.sysRoot = real.sysRoot;
  if (s.procRoot.empty()) s.procRoot = real.procRoot;
  if (s.etcRoot.empty()) s.etcRoot = real.etcRoot;
  if (!s.listInterfaces) s.listInterfaces = ListOsInterfaces;
  if (!s.hostName) s.hostName = ReadHostName;
  return s;
}

const SystemSources& RealSystemSources() {
  static const SystemSources real = WithRealMachineDefaults(SystemSources{});
  return real;
}

std::string LinkLayerAddress(const struct sockaddr* addr) {
  const auto* ll = reinterpret_cast<const struct sockaddr_ll*>(addr);
  const std::size_t len = std::min<std::size_t>(ll->sll_halen, kMaxLinkLayerAddress);
  // Copies from the start of the structure by offset, not through sll_addr, whose declared 8 bytes
  // are fewer than a 20-byte address needs.
  return std::string(reinterpret_cast<const char*>(ll) + offsetof(struct sockaddr_ll, sll_addr), len);
}

Result<std::vector<OsInterface>> ListOsInterfaces() {
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error(std::string("getifaddrs: ") + ErrnoText(errno));
  // One entry per interface, in the kernel's order; the link-layer entry
  // carries the hardware address.
  std::vector<OsInterface> out;
  // Maps a name to its position in `out`. getifaddrs gives one entry per address, so "eth0" may
  // turn up several times; emplace then finds the first position and the entries merge.
  std::map<std::string, std::size_t> index;
  for (struct ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    auto [it, added] = index.emplace(a->ifa_name, out.size());
    if (added) out.push_back(OsInterface{a->ifa_name, false, {}});
    OsInterface& iface = out[it->second];
    if (a->ifa_flags & IFF_LOOPBACK) iface.loopback = true;
    // ifa_addr may be null for an interface without an address, so it is tested before the family
    // is read.
    if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_PACKET) {
      iface.hardwareAddr = LinkLayerAddress(a->ifa_addr);
    }
  }
  ::freeifaddrs(list);
  return out;
}

Result<std::string> ReadHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and its last byte withheld from the call, so the text ends in NUL even if
  // gethostname does not add one.
  if (::gethostname(buf, sizeof buf - 1) != 0) return Error(std::string("hostname: ") + ErrnoText(errno));
  return std::string(buf);
}

}  // namespace varo
