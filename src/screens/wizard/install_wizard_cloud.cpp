#include "screens/wizard/install_wizard_cloud.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/models.h"
#include "device/device_id.h"
#include "screens/wizard/install_wizard_credentials.h"
#include "varo/build_config.h"

namespace varo::screens {
namespace {

// The result is a view into s, so it lasts only as long as the caller's text. Text of nothing but
// white space gives an empty view, which the checks below read as missing input.
std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

varoCoreCompleteMsg NoDeviceID(std::string_view banner) {
  varoCoreCompleteMsg msg;
  msg.err = std::string(banner) +
            " Failed to detect device ID\n\nCould not determine device identifier.\n\nTroubleshooting:\n"
            "  - Ensure a physical ethernet interface is connected\n"
            "  - Check network interface status with 'ip link'\n"
            "  - Set DEVICE_ID environment variable if needed";
  return msg;
}

// Registers the device in the root organisation and downloads its master
// key; `banner` names the registration step in a failure.
varoCoreCompleteMsg registerAndDownload(cloud::VAROCoreClient& client, const std::string& deviceID,
                                        const std::string& model, const cloud::Organization& root,
                                        std::string_view banner) {
  varoCoreCompleteMsg msg;
  // Registration comes before the temporary file, so a refused device leaves nothing on disk to
  // remove.
  if (auto reg = client.RegisterDevice(deviceID, model, root.ID); !reg.ok()) {
    msg.err = std::string(banner) + " Device Registration Failed\n\n" + reg.error().message();
    msg.debugLog = client.DebugLog();
    return msg;
  }
  // An empty private file first (created exclusively, mode 0600); the
  // download writes into it.
  auto path = writeTemporaryCredential("varo_master*.bin", "");
  if (!path.ok()) {
    msg.err = "Failed to create temporary file: " + path.error().message() +
              "\n\nPlease check disk space and file permissions.";
    msg.debugLog = client.DebugLog();
    return msg;
  }
  // From here on the file exists. A failed download has to remove it here, because the failure
  // message carries no path by which the receiver could do it.
  if (Error e = client.DownloadMasterKey(*path)) {
    ::unlink(path->c_str());
    msg.err = "Master Key Download Failed\n\n" + e.message();
    msg.debugLog = client.DebugLog();
    return msg;
  }
  // Set only after a successful download: handleCloudResult takes a non-empty path as a finished
  // file and adds it to temporaryFiles.
  msg.credFilePath = *path;
  msg.isMasterKey = true;
  msg.debugLog = client.DebugLog();
  return msg;
}

}  // namespace

std::string cleanDomain(std::string_view domain) {
  std::string_view d = Trim(domain);
  if (d.size() > 7 && d.starts_with("https://")) d.remove_prefix(8);
  if (d.size() > 6 && d.starts_with("http://")) d.remove_prefix(7);
  while (!d.empty() && d.back() == '/') d.remove_suffix(1);
  return std::string(d);
}

std::string validateDomain(std::string_view domain) {
  if (Trim(domain).empty()) return "VARO Core domain is required";
  const std::string d = cleanDomain(domain);
  if (d.empty()) return "Invalid domain";
  if (d.find('.') == std::string::npos) {
    return "Invalid domain format (e.g., " + std::string(build::kDefaultServiceDomain) + ")";
  }
  // Spaces and tabs at the ends are trimmed by now, so this finds only those inside the text.
  if (d.find_first_of(" \t") != std::string::npos) return "Domain must not contain spaces";
  return "";
}

std::string validateVAROCoreLoginInputs(std::string_view domain, std::string_view username, std::string_view password) {
  if (std::string e = validateDomain(domain); !e.empty()) return e;
  if (Trim(username).empty()) return "Username is required";
  if (Trim(password).empty()) return "Password is required";
  return "";
}

std::string validateVAROCoreInputs(std::string_view domain, std::string_view token) {
  if (std::string e = validateDomain(domain); !e.empty()) return e;
  if (Trim(token).empty()) return "Access token is required. Please login via browser and paste the token";
  return "";
}

std::string portalURL(std::string_view domain) {
  const std::string d = cleanDomain(domain);
  const auto slash = d.find('/');
  const std::string host = d.substr(0, slash);
  const std::string rest = slash == std::string::npos ? "/platform" : d.substr(slash);
  return "https://" + host + rest + "/solutions";
}

std::optional<std::chrono::seconds> parseCloudTimeout(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // Signs, blanks and points are refused here ("+5", " 5", "1.5"), so from_chars reads the text to
  // its end and can fail only by overflow.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  unsigned long long seconds = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec == std::errc::result_out_of_range) return kMaxCloudTimeout;  // digits beyond any number
  // Zero counts as no limit given, not as a limit of no time.
  if (seconds == 0) return std::nullopt;
  // Clamped while still unsigned, before the conversion to the signed count of seconds: "12" gives
  // 12 s, "45" gives 30 s.
  return std::chrono::seconds(std::min<unsigned long long>(seconds, kMaxCloudTimeout.count()));
}

cloud::ClientSettings cloudPathSettings(const cloud::ClientSettings& base) {
  cloud::ClientSettings settings = base;
  if (!IsDebugMode()) return settings;
  const auto limit = parseCloudTimeout(std::getenv("VARO_CLOUD_TIMEOUT"));
  if (!limit) return settings;
  settings.requestTimeout = std::min<std::chrono::milliseconds>(settings.requestTimeout, *limit);
  settings.loginTimeout = std::min<std::chrono::milliseconds>(settings.loginTimeout, 2 * *limit);
  return settings;
}

tui::Cmd performVAROCoreLogin(CloudRequest request) {
  return tui::Cmd([r = std::move(request)]() -> tui::Msg {
    const std::string deviceID = GetDeviceUID(r.sources);
    if (deviceID.empty()) return NoDeviceID("[Step 1/4]");
    cloud::VAROCoreClient client(r.serviceURL, r.trustSelfSignedCerts, r.settings);
    varoCoreCompleteMsg failed;
    if (Error e = client.Login(r.username, r.password)) {
      failed.err = "[Step 2/4] Login Failed\n\n" + e.message();
    } else if (auto root = client.GetRootOrganization(); !root.ok()) {
      failed.err = "[Step 3/4] Failed to Retrieve Organizations\n\n" + root.error().message();
    } else {
      return registerAndDownload(client, deviceID, r.deviceModel, *root, "[Step 4/4]");
    }
    failed.debugLog = client.DebugLog();
    return failed;
  });
}

tui::Cmd performVAROCoreSetup(CloudRequest request) {
  return tui::Cmd([r = std::move(request)]() -> tui::Msg {
    const std::string deviceID = GetDeviceUID(r.sources);
    if (deviceID.empty()) return NoDeviceID("[Step 1/3]");
    cloud::VAROCoreClient client(r.serviceURL, r.trustSelfSignedCerts, r.settings);
    client.AccessToken = r.token;
    auto root = client.GetRootOrganization();
    if (!root.ok()) {
      varoCoreCompleteMsg failed;
      failed.err =
          "[Step 2/3] No Organizations Found\n\nYour account does not have access to any organizations.\n\n"
          "Please contact your VARO Core administrator to get access.";
      failed.debugLog = client.DebugLog();
      return failed;
    }
    return registerAndDownload(client, deviceID, r.deviceModel, *root, "[Step 3/3]");
  });
}

}  // namespace varo::screens
