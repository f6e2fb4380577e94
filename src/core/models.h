// Records shared by every module: the credential kind, the operator's install
// choices (also the automated-install file), the main menu's summary, the
// decoded master key and the debug switch.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.h"

namespace varo {

// Kind of credential file; a text enumeration because files and the
// automated-install configuration carry it as text.
struct AuthMethod {
  static constexpr std::string_view kAuthInfoFile = "AUTH_INFO_FILE";
  static constexpr std::string_view kAutoProvision = "AUTO_PROVISION";

  std::string value;

  AuthMethod() = default;
  AuthMethod(std::string v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  AuthMethod(std::string_view v) : value(v) {}        // NOLINT(google-explicit-constructor)
  AuthMethod(const char* v) : value(v) {}             // NOLINT(google-explicit-constructor)

  // "Device Auth Credentials File" / "Auto Provision" for the two exact
  // values, the value itself for anything else.
  std::string String() const;
  bool empty() const { return value.empty(); }
  bool operator==(const AuthMethod&) const = default;
  bool operator==(std::string_view v) const { return value == v; }
};

struct InstallConfig {
  AuthMethod authMethod;
  std::string MasterKeyFile;
  std::string AuthInfoFile;
  std::string DeviceModel;
  bool AutoStart = false;
  std::string InstallLocation;
  std::string Kit;  // the offline install kit to take the images from
  bool AllowUnsignedKit = false;
};

// Reads the automated-install file format: one JSON object, keys matched
// without regard to case (last duplicate wins), unknown keys ignored, null
// leaves a field as it is, strict value types.
Result<InstallConfig> ParseInstallConfig(std::string_view json_text);

struct Installation {
  bool Installed = false;
  std::string Status;
  std::string Version;
  std::chrono::system_clock::time_point InstallDate{};
  AuthMethod authMethod;
  std::chrono::system_clock::time_point LastUpdated{};
  std::string Uptime;
  std::string MasterKeyFile;
  std::string AuthInfoFile;
};

// Plain content of a master key file.
struct MasterKeyDto {
  std::string DeviceCert;       // "deviceCert", standard Base64
  std::string ServiceEndPoint;  // "serviceEndPoint"

  // Checks, in order: empty deviceCert, empty serviceEndPoint, deviceCert
  // not standard Base64.
  Error Validate() const;
};

// Decodes a master key's JSON (case-insensitive keys, unknown keys ignored).
Result<MasterKeyDto> ParseMasterKeyDto(std::string_view json_text);

// VARO_DEBUG is "1" or "true" in any letter case; read anew at each call.
bool IsDebugMode();

}  // namespace varo
