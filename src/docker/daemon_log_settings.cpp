#include "docker/daemon_log_settings.h"

#include <string_view>
#include <vector>

#include "core/file_util.h"
#include "core/json_util.h"
#include "device/system_sources.h"

namespace varo {

namespace {

constexpr std::size_t kMaxCommandLine = 64 * 1024;
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;

std::vector<std::string> CommandLine(const std::string& procRoot, pid_t pid) {
  std::vector<std::string> args;
  if (pid <= 0) return args;
  auto text = ReadFile(procRoot + "/" + std::to_string(pid) + "/cmdline", kMaxCommandLine);
  if (!text.ok()) return args;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return args;
}

void AddOption(std::map<std::string, std::string>& options, std::string_view keyValue) {
  auto eq = keyValue.find('=');
  if (eq != std::string_view::npos) options[std::string(keyValue.substr(0, eq))] = std::string(keyValue.substr(eq + 1));
}

}  // namespace

DaemonLogSettings ReadDaemonLogSettings(pid_t daemonPid, const SystemSources& sources) {
  const SystemSources src = WithRealMachineDefaults(sources);
  DaemonLogSettings out;
  out.configPath = src.etcRoot + "/docker/daemon.json";
  std::vector<std::string> args = CommandLine(src.procRoot, daemonPid);
  if (!args.empty() && BaseName(args[0]) == "dockerd") {
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string_view arg = args[i];
      for (std::string_view flag : {"--config-file", "--log-opt"}) {
        std::string_view value;
        if (arg == flag && i + 1 < args.size()) {
          value = args[++i];
        } else if (arg.substr(0, flag.size() + 1) == std::string(flag) + "=") {
          value = arg.substr(flag.size() + 1);
        } else {
          continue;
        }
        if (flag == "--config-file") out.configPath = std::string(value);
        else AddOption(out.options, value);
      }
    }
  }
  auto text = ReadRegularFile(out.configPath, kMaxConfigBytes);
  if (!text.ok()) {
    if (text.error().kind() != ErrorKind::kNotFound) out.error = text.error().message();
    return out;
  }
  auto config = ParseJson(*text);
  if (!config.ok() || !config->is_object()) {
    out.error = config.ok() ? "not a JSON object" : config.error().message();
    return out;
  }
  auto opts = config->find("log-opts");
  if (opts != config->end() && opts->is_object()) {
    for (const auto& [key, value] : opts->items()) {
      if (value.is_string()) out.options[key] = value.get<std::string>();
    }
  }
  return out;
}

bool LogIsRotated(const std::string& driver, const std::map<std::string, std::string>& options) {
  if (driver != "json-file") return true;
  auto size = options.find("max-size");
  return size != options.end() && !size->second.empty() && size->second != "-1";
}

}  // namespace varo
