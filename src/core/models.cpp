#include "core/models.h"

#include <cstdlib>

#include "core/base64.h"
#include "core/json_util.h"

namespace varo {

std::string AuthMethod::String() const {
  if (value == kAuthInfoFile) return "Device Auth Credentials File";
  if (value == kAutoProvision) return "Auto Provision";
  return value;
}

Result<InstallConfig> ParseInstallConfig(std::string_view json_text) {
  auto members = ParseJsonObject(json_text);
  if (!members) return members.error();
  InstallConfig cfg;
  std::string method;
  for (Error err : {DecodeStringField(*members, "AuthMethod", method),
                    DecodeStringField(*members, "MasterKeyFile", cfg.MasterKeyFile),
                    DecodeStringField(*members, "AuthInfoFile", cfg.AuthInfoFile),
                    DecodeStringField(*members, "DeviceModel", cfg.DeviceModel),
                    DecodeBoolField(*members, "AutoStart", cfg.AutoStart),
                    DecodeStringField(*members, "InstallLocation", cfg.InstallLocation),
                    DecodeStringField(*members, "Kit", cfg.Kit),
                    DecodeBoolField(*members, "AllowUnsignedKit", cfg.AllowUnsignedKit)}) {
    if (err) return err;
  }
  cfg.authMethod = AuthMethod(method);
  return cfg;
}

Error MasterKeyDto::Validate() const {
  if (DeviceCert.empty()) return Error("empty deviceCert");
  if (ServiceEndPoint.empty()) return Error("empty serviceEndPoint");
  // Only the success of the decoding matters; the decoded bytes are dropped and DeviceCert stays
  // Base64.
  if (auto decoded = Base64Decode(DeviceCert); !decoded) {
    return decoded.error().Wrap("deviceCert is not valid base64");
  }
  return Error();
}

Result<MasterKeyDto> ParseMasterKeyDto(std::string_view json_text) {
  auto members = ParseJsonObject(json_text);
  if (!members) return members.error();
  MasterKeyDto dto;
  if (Error e = DecodeStringField(*members, "deviceCert", dto.DeviceCert)) return e;
  if (Error e = DecodeStringField(*members, "serviceEndPoint", dto.ServiceEndPoint)) return e;
  return dto;
}

bool IsDebugMode() {
  const char* v = std::getenv("VARO_DEBUG");
  if (!v) return false;
  // "TRUE" counts, while "yes", " true" and an empty value do not.
  std::string_view s(v);
  return s == "1" || AsciiLower(s) == "true";
}

}  // namespace varo
