// The device's hardware model, read from firmware and board files, and the
// two small files that hand the identity to the node agent: the activator
// config (identifier and model, JSON) and the board file (model alone).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/install_layout.h"
#include "device/system_sources.h"

namespace varo {

inline constexpr std::string_view kDefaultDeviceModel = "MORVEL-EDGE";

// The first source giving a model of 1 to 100 bytes, else "MORVEL-EDGE".
// Never fails.
std::string ReadDeviceModel(const SystemSources& sources = RealSystemSources());

// The same model and the file it came from ("" for the default).
struct DeviceModelReading {
  std::string model;
  std::string source;
};
DeviceModelReading ReadDeviceModelWithSource(const SystemSources& sources = RealSystemSources());

// Writes the trimmed model and a line break to the layout's board file. The
// default model and an empty one are never written.
Error SaveDeviceModel(const InstallLayout& layout, const std::string& model);

// Writes {"deviceId", "hwModel"} of the machine `sources` describe to the
// layout's activator config and removes the config's former copy.
Error WriteNodeActivatorConfig(const InstallLayout& layout, const SystemSources& sources = RealSystemSources());

// Parsers of the model sources.
// Drops NUL, control characters and Unicode white space; keeps the rest.
std::string normalizeDeviceModel(std::string_view text);
// The fields before the word "BIOS" of a firmware BIOS string, joined.
std::string modelFromBIOSString(std::string_view text);
// The same after the four attribute bytes of an efivarfs file.
std::string modelFromEfivarsBIOSString(std::string_view content);

}  // namespace varo
