#include "app/automated_install.h"

#include <cstdio>

#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "node/manager.h"

namespace varo {

namespace {

constexpr auto kInstallLimit = std::chrono::minutes(30);
// An install file holds a handful of settings; nothing larger is read.
constexpr std::size_t kMaxInstallConfigBytes = std::size_t(1) << 20;

}  // namespace

int HandleAutomatedInstall(const std::string& config_path) {
  std::printf("Starting automated installation using config: %s\n", config_path.c_str());
  std::fflush(stdout);

  auto data = ReadRegularFile(config_path, kMaxInstallConfigBytes);
  if (!data.ok()) {
    std::fprintf(stderr, "Error reading config file: %s\n", data.error().message().c_str());
    return 1;
  }
  auto parsed = ParseInstallConfig(*data);
  if (!parsed.ok()) {
    std::fprintf(stderr, "Error parsing config file: %s\n", parsed.error().message().c_str());
    return 1;
  }
  const InstallConfig& cfg = *parsed;
  if (!cfg.InstallLocation.empty()) UpdatePaths(cfg.InstallLocation);
  const std::string location = cfg.InstallLocation.empty() ? Paths().InstallRoot : cfg.InstallLocation;

  auto manager = NewVAROManager();
  manager->SetProgressCallback([](const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  });

  const std::string& credential =
      cfg.authMethod == AuthMethod::kAuthInfoFile ? cfg.AuthInfoFile : cfg.MasterKeyFile;
  if (Error e = manager->ValidateAuthFile(credential, cfg.authMethod)) {
    std::fprintf(stderr, "Error validating auth file: %s\n", e.message().c_str());
    return 1;
  }

  auto ctx = Context::WithTimeout(Context::Background(), kInstallLimit);
  if (Error e = manager->InstallVARONode(ctx, cfg.authMethod, cfg.MasterKeyFile, cfg.AuthInfoFile, cfg.DeviceModel,
                                         cfg.AutoStart, location)) {
    std::fprintf(stderr, "Installation failed: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("Installation completed successfully.\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace varo
