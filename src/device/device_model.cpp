#include "device/device_model.h"

#include <cstdio>

#include <cerrno>

#include "core/file_util.h"
#include "core/json_util.h"
#include "device/device_id.h"
#include "device/system_sources.h"
#include "device/unicode_text.h"

namespace varo {

namespace {

// Counted in bytes after parsing, so a model with multi-byte characters reaches the limit with
// fewer than 100 characters.
constexpr std::size_t kMaxModelLength = 100;
// Model sources are a few bytes; a bigger file cannot hold a usable model.
constexpr std::size_t kMaxSourceFileSize = 64 * 1024;
constexpr const char* kBiosStringVar = "BIOSString-aaaa0056-3341-44b5-9c9c-6d76f76738bb";

bool IsControl(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Writes `data` unless the file already holds exactly these bytes, which
// spares the flash and keeps start-up fast on every run after the first.
Error WriteIfChanged(const std::string& path, const std::string& data, mode_t mode) {
  // The agent's container can write res/: a FIFO or link placed there is
  // neither waited on nor followed, just replaced by the write.
  if (auto current = ReadNodeFile(path, data.size()); current && *current == data) return Error();
  // A failed read is no error here: it leads to the write, just as different content does.
  return WriteFileWithSync(path, data, mode);
}

}  // namespace

std::string normalizeDeviceModel(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  ForEachUtf8(text, [&](char32_t cp, std::string_view bytes) {
    if (IsControl(cp) || IsUnicodeSpace(cp)) return;
    // The length tells an invalid byte (1) from a genuine U+FFFD in the text (3 bytes), which is
    // copied like any other character.
    if (cp == 0xFFFD && bytes.size() == 1) {
      out.append("\xEF\xBF\xBD");  // an invalid byte becomes U+FFFD
    } else {
      out.append(bytes);
    }
  });
  return out;
}

std::string modelFromBIOSString(std::string_view text) {
  std::string withoutNul;
  withoutNul.reserve(text.size());
  for (char c : text) {
    if (c != '\0') withoutNul.push_back(c);
  }
  std::string joined;
  for (std::string_view field : UnicodeFields(withoutNul)) {
    const auto first = field.find_first_not_of('*');
    field = first == std::string_view::npos ? std::string_view()
                                            : field.substr(first, field.find_last_not_of('*') - first + 1);
    if (field == "BIOS") return normalizeDeviceModel(joined);
    joined.append(field);
  }
  return "";
}

std::string modelFromEfivarsBIOSString(std::string_view content) {
  if (content.size() <= 4) return "";
  return modelFromBIOSString(content.substr(4));
}

std::string ReadDeviceModel(const SystemSources& sources) { return ReadDeviceModelWithSource(sources).model; }

DeviceModelReading ReadDeviceModelWithSource(const SystemSources& sources) {
  const SystemSources src = WithRealMachineDefaults(sources);
  const std::string efivar = src.sysRoot + "/firmware/efi/efivars/" + kBiosStringVar;
  const std::string sysfsVar = src.sysRoot + "/firmware/efi/vars/" + kBiosStringVar + "/data";
  const struct {
    std::string path;
    std::string (*parse)(std::string_view);
  } candidates[] = {
      {src.procRoot + "/board", normalizeDeviceModel},
      {src.procRoot + "/device-tree/board/board-type", normalizeDeviceModel},
      {efivar, modelFromEfivarsBIOSString},
      {sysfsVar, modelFromBIOSString},
      {src.etcRoot + "/board", normalizeDeviceModel},
  };
  for (const auto& source : candidates) {
    auto content = ReadFile(source.path, kMaxSourceFileSize);
    if (!content) continue;
    std::string model = source.parse(*content);
    if (!model.empty() && model.size() <= kMaxModelLength) return {model, source.path};
  }
  return {std::string(kDefaultDeviceModel), ""};
}

Error SaveDeviceModel(const InstallLayout& paths, const std::string& model) {
  const std::string trimmed(TrimUnicodeSpace(model));
  if (trimmed.empty() || trimmed == kDefaultDeviceModel) return Error();
  if (Error e = MkdirAll(paths.ResDir, 0755)) return e.Wrap("failed to create " + paths.ResDir);
  if (Error e = WriteIfChanged(paths.BoardFilePath, trimmed + "\n", 0644)) {
    return e.Wrap("failed to write " + paths.BoardFilePath);
  }
  return Error();
}

Error WriteNodeActivatorConfig(const InstallLayout& paths, const SystemSources& sources) {
  OrderedJson config;
  config["deviceId"] = GetDeviceUID(sources);
  config["hwModel"] = ReadDeviceModel(sources);
  const std::string data = MarshalIndent(config);
  const std::string dir = DirName(paths.ActivatorConfigPath);
  if (Error e = MkdirAll(dir, 0755)) return e.Wrap("failed to create " + dir);
  if (Error e = WriteIfChanged(paths.ActivatorConfigPath, data, 0644)) {
    return e.Wrap("failed to write node activator config");
  }
  // The older layout was only ever in the product's own folder; elsewhere
  // a file of that name is the operator's.
  if (paths.InstallRoot == paths.ProductRoot && std::remove(paths.LegacyActivatorConfigPath.c_str()) != 0 &&
      errno != ENOENT) {
    return SystemError("remove", paths.LegacyActivatorConfigPath, errno)
        .Wrap("failed to remove legacy node activator config " + paths.LegacyActivatorConfigPath);
  }
  return Error();
}

}  // namespace varo
