// The device identifier: one text by which the node agent and VARO Core know
// this device. Normally the hardware address of the wired interface whose
// name sorts first, so it survives reinstalls and reboots; DEVICE_ID forces
// it. Computed afresh at every call, never cached. Every function that reads
// the machine reads it through the sources it is given (members left empty
// are the real machine's).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "device/system_sources.h"

namespace varo {

// One wired interface found by the host scan (only Name and MACAddress are
// filled by it).
struct NetworkInterface {
  int Id = 0;
  std::string Name;
  std::string MACAddress;  // normalised: no ":", lower case
  unsigned Flags = 0;
  int MTU = 0;
};

// DEVICE_ID as it stands, else the primary MAC, else the short host name,
// else "unknown". Never fails.
std::string GetDeviceUID(const SystemSources& sources = RealSystemSources());

// The value of an environment variable when it is non-empty, exactly as it
// stands; otherwise `def`.
std::string GetenvDefault(std::string_view name, std::string_view def);

// The hardware-derived identifier: the host scan, then the process's
// interface list, then the device-tree serial number; cleaned to lower-case
// ASCII letters and digits.
Result<std::string> GetPrimaryMac(const SystemSources& sources = RealSystemSources());

// Scan of the kernel's interface table (/sys/class/net).
Result<std::vector<NetworkInterface>> GetHostPhysicalEthernetInterfaces(
    const SystemSources& sources = RealSystemSources());
Result<std::string> GetSmallestHostPhysicalEthernetMAC(const SystemSources& sources = RealSystemSources());

// The same question asked of the operating system's interface list.
Result<std::string> GetSmallestPhysicalEthernetInterfaceName(const SystemSources& sources = RealSystemSources());
Result<std::string> GetSmallestPhysicalEthernetInterfaceMAC(const SystemSources& sources = RealSystemSources());

bool isPhysicalEthernet(std::string_view name);
bool isVirtualInterface(std::string_view name);
bool isAllZeros(std::string_view addressBytes);

}  // namespace varo
