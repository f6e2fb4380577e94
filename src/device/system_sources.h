// Where the device's identity is read from: the roots standing for /sys,
// /proc and /etc, the operating system's network interface list and the
// host name. The shipped program always uses the real machine; tests hand
// the functions that read it a fixture tree and fixed interface lists.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

struct sockaddr;

namespace varo {

// One network interface as the operating system reports it to a process.
struct OsInterface {
  std::string name;
  bool loopback = false;
  std::string hardwareAddr;  // raw address bytes; empty when it has none
};

struct SystemSources {
  std::string sysRoot = "/sys";
  std::string procRoot = "/proc";
  std::string etcRoot = "/etc";
  std::function<Result<std::vector<OsInterface>>()> listInterfaces;
  std::function<Result<std::string>()> hostName;
};

// The real machine: /sys, /proc, /etc, getifaddrs and gethostname. A
// constant: the program passes it (or an environment's own sources) to the
// functions that read the machine.
const SystemSources& RealSystemSources();

// `sources` with every member left empty taken from the real machine, so a
// fixture need only fill what it replaces.
SystemSources WithRealMachineDefaults(SystemSources sources);

// The hardware address in a link-layer (AF_PACKET) address from getifaddrs,
// all sll_halen bytes of it. struct sockaddr_ll declares room for 8, but
// glibc's getifaddrs stores the whole address (up to 24 bytes, e.g. 20 for
// InfiniBand) in a larger buffer, so the declared size must not cut it.
inline constexpr std::size_t kMaxLinkLayerAddress = 24;
std::string LinkLayerAddress(const struct sockaddr* addr);

// The real machine's interface list (getifaddrs) and host name.
Result<std::vector<OsInterface>> ListOsInterfaces();
Result<std::string> ReadHostName();

}  // namespace varo
