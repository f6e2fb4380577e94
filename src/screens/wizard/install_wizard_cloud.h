// The wizard's VARO Core road (debug mode): the domain rules, the input
// checks, and the background paths that log in (or take a pasted access
// token), register the device and download its master key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/core_api_client.h"
#include "cloud/debug_entry.h"
#include "device/system_sources.h"
#include "tui/cmd.h"

namespace varo::screens {

// The result of one cloud path.
struct varoCoreCompleteMsg {
  std::string err;  // failure text; when set only debugLog may be filled too
  std::string credFilePath;
  bool isMasterKey = false;
  std::vector<cloud::DebugEntry> debugLog;
  bool credDownloadFailed = false;
  std::string credDownloadMessage;
  std::vector<cloud::Organization> organizations;
  std::string selectedOrgID;
  std::string selectedOrgName;
  std::string registeredDeviceID;
};

// Surrounding white space, one leading "https://" or "http://" and every
// trailing "/" removed.
std::string cleanDomain(std::string_view domain);
// The first failure of the domain rules, or empty text.
std::string validateDomain(std::string_view domain);
// The password step's checks (domain, user name, password), first failure
// wins; empty text when all pass.
std::string validateVAROCoreLoginInputs(std::string_view domain, std::string_view username, std::string_view password);
// The token step's checks (domain, token).
std::string validateVAROCoreInputs(std::string_view domain, std::string_view token);

// "https://" + host + rest + "/solutions", the rest being what follows the
// first "/" of the cleaned domain ("/platform" when there is none).
std::string portalURL(std::string_view domain);

// What a cloud path needs, read when Enter was pressed.
struct CloudRequest {
  std::string serviceURL;  // "https://" + the cleaned domain
  std::string username;    // trimmed
  std::string password;    // as typed
  std::string token;       // trimmed
  std::string deviceModel;
  bool trustSelfSignedCerts = false;
  cloud::ClientSettings settings;
  SystemSources sources;  // where the device identifier is read from
};

// Login, root organisation, registration and download.
tui::Cmd performVAROCoreLogin(CloudRequest request);
// The same with an access token instead of the login.
tui::Cmd performVAROCoreSetup(CloudRequest request);

// The longest value of VARO_CLOUD_TIMEOUT: the client's own request limit.
inline constexpr std::chrono::seconds kMaxCloudTimeout{30};
// VARO_CLOUD_TIMEOUT's value as a limit: a whole number of seconds from 1
// on (decimal digits only), at most kMaxCloudTimeout; nothing for any other
// text or when unset.
std::optional<std::chrono::seconds> parseCloudTimeout(const char* value);
// The settings a cloud path runs with: the wizard's `base` settings, and in
// debug mode with VARO_CLOUD_TIMEOUT set, each request limited to that many
// seconds and the whole login to twice that (never longer than before).
cloud::ClientSettings cloudPathSettings(const cloud::ClientSettings& base);

}  // namespace varo::screens
