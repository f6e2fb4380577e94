#include "app/automated_install.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "app/install_interrupt.h"
#include "core/context.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "node/manager.h"
#include "node/metadata.h"

namespace varo {

namespace {

constexpr auto kInstallLimit = std::chrono::minutes(30);
// An install file holds a handful of settings; nothing larger is read.
constexpr std::size_t kMaxInstallConfigBytes = std::size_t(1) << 20;

// An install location that is refused; the exit status for it.
int Refused(const Error& why) {
  std::fprintf(stderr, "Installation failed: %s\n", CodedError("E3013", why.message()).message().c_str());
  return 1;
}

// The install itself; `located` turns on once the install layout is final,
// from when an interruption is recorded as the last install error.
int RunInstall(const std::string& config_path, const Context& interrupt, std::atomic<bool>& located) {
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
  // Without a location the install goes to the current root: the default
  // one, or where the install record says the node already is.
  if (!cfg.InstallLocation.empty()) {
    auto root = NormaliseInstallLocation(cfg.InstallLocation);
    if (!root.ok()) return Refused(root.error());
    UpdatePaths(*root);
  }
  const std::string location = Paths().InstallRoot;
  // Nothing is written to a location that is refused, not even a record of
  // an interruption.
  if (Error e = CheckInstallRootOwnership(location)) return Refused(e);
  located.store(true);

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

  auto ctx = Context::WithTimeout(interrupt, kInstallLimit);
  if (Error e = manager->InstallVARONode(ctx, cfg.authMethod, cfg.MasterKeyFile, cfg.AuthInfoFile, cfg.DeviceModel,
                                         cfg.AutoStart, location)) {
    // A failure caused by an interruption is reported as that.
    if (!interrupt.Done()) std::fprintf(stderr, "Installation failed: %s\n", e.message().c_str());
    return 1;
  }
  std::printf("Installation completed successfully.\n");
  std::fflush(stdout);
  return 0;
}

// Records and reports an interruption; the exit status for it.
int Interrupted(int sig, bool located) {
  const std::string text = FormatError("E3001", "interrupted by " + InstallInterrupt::SignalName(sig));
  if (located) SaveLastInstallError(text);
  std::fprintf(stderr, "Installation interrupted: %s\n", text.c_str());
  std::fflush(nullptr);
  return 128 + sig;
}

}  // namespace

int HandleAutomatedInstall(const std::string& config_path) {
  auto interrupt = Context::WithCancel(Context::Background());
  std::atomic<bool> located{false};
  // An install that does not wind down on its cancelled context is left
  // behind: its children are already gone.
  InstallInterrupt watch(interrupt, [&located](int sig) { ::_exit(Interrupted(sig, located.load())); });
  int status = RunInstall(config_path, interrupt, located);
  if (int sig = watch.Finish(); sig != 0 && status != 0) return Interrupted(sig, located.load());
  return status;
}

}  // namespace varo
