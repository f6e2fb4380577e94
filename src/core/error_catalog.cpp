/*
 * Maps failure codes to fixed operator texts and builds messages from them. Catalog holds the
 * table, and the public functions read it without changing it. CodedError calls FormatError, which
 * calls ErrorMessage, so a code takes the same path whether the caller wants a string or an Error.
 * A code without an entry does not fail: it keeps its own number in the brackets and gets the
 * unknown-error text. For example, "E3030" with detail "x" becomes "[E3030] Unknown error
 * occurred: x".
 */
#include "core/error_catalog.h"

#include <unordered_map>

namespace varo {

namespace {

// The fixed catalogue of operator-facing failure messages, by code.
const std::unordered_map<std::string_view, std::string_view>& Catalog() {
  // Built on the first call, which C++ makes thread-safe for a local static, and constant
  // afterwards, so readers need no lock. Keys and texts are views of string literals and stay
  // valid for the whole run; an entry made from a temporary string would dangle. Codes must be
  // unique, since the map keeps just one entry per key and a repeated code would silently lose a
  // text. The texts end without a full stop because FormatError may append ": " and a detail.
  static const std::unordered_map<std::string_view, std::string_view> kCatalog = {
      {"E1001", "File not found or inaccessible"},
      {"E1002", "Failed to open file"},
      {"E1003", "Failed to create file"},
      {"E1004", "Failed to copy file"},
      {"E1005", "Failed to set file permissions"},
      {"E1006", "File validation failed"},
      {"E1007", "File is empty"},
      {"E1008", "File is too large (max 10MB)"},
      {"E1009", "Invalid file type selected"},
      {"E1010", "Invalid file extension"},
      {"E1011", "Invalid authentication file"},
      {"E2001", "Failed to create directory"},
      {"E2002", "Directory not found"},
      {"E3001", "Installation failed"},
      {"E3002", "Failed to create installation directories"},
      {"E3003", "Failed to pull Docker images"},
      {"E3004", "Failed to start services"},
      {"E3005", "Failed to copy authentication file"},
      {"E3006", "Failed to create docker-compose file"},
      {"E3007", "Failed to back up docker-compose file"},
      {"E3008", "Failed to load Docker images from tarball"},
      {"E3009", "Docker is not installed or not on PATH. Install Docker, then run setup again"},
      {"E3010", "Docker is installed but its daemon is not responding. Start Docker, then run setup again"},
      {"E3011", "The installed Docker version is older than VARO Node requires. Upgrade Docker, then run setup again"},
      {"E3012",
       "Neither 'docker compose' nor 'docker-compose' is available. Install the Docker Compose plugin, then run setup again"},
      {"E3013", "Unsafe install location"},
      {"E3014",
       "A file the program did not create is in the way at the install location. Move it elsewhere, then try again"},
      {"E3020", "The install kit is malformed or could not be read"},
      {"E3021", "The install kit's signature does not match its manifest. The kit was changed after it was signed"},
      {"E3022", "The install kit is signed by a key this build does not trust"},
      {"E3023",
       "The install kit is unsigned and this build accepts only signed kits. Use a signed kit, or set \"AllowUnsignedKit\": true in the install file"},
      {"E3024", "A member of the install kit differs from its manifest. Copy the kit again"},
      {"E3025", "A member of the install kit is missing or not listed in its manifest"},
      {"E3026", "The install kit is for another architecture"},
      {"E3027", "A loaded Docker image differs from the install kit's manifest"},
      {"E3028", "Failed to write the install kit"},
      {"E3029", "The kit signing key could not be used"},
      {"E4001", "Failed to start service"},
      {"E4002", "Failed to stop service"},
      {"E4003", "Failed to restart service"},
      {"E4004", "Failed to get service status"},
      {"E4005", "Docker or Docker Compose not available"},
      {"E4006", "Failed to read container logs"},
      {"E5001", "Update failed"},
      {"E5002", "Credential validation failed"},
      {"E5003", "Failed to copy credential file"},
      {"E5004", "Credentials updated but failed to restart services. Please restart manually"},
      {"E5005",
       "The new credentials did not establish a connection. The previous credentials have been restored and remain in effect"},
      {"E5006",
       "The new credentials did not work and the previous ones could not be restored. Use Update Credentials to re-apply a known-good file, or Unlink to re-provision"},
      {"E5007", "An interrupted credential update could not be rolled back"},
      {"E6001", "Failed to remove VARO Node"},
      {"E6002", "Failed to remove file"},
      {"E6003", "Failed to remove database"},
      {"E6004", "Failed to stop services before removal"},
      {"E7001", "Failed to load configuration"},
      {"E7002", "Failed to parse configuration"},
      {"E7003", "Invalid configuration"},
      {"E7004", "Failed to load template"},
      {"E7005", "Credentials applied but failed to update installation metadata"},
      {"E8001",
       "Cannot resolve server hostname. Verify the URL is spelled correctly, check DNS configuration, and ensure internet connectivity"},
      {"E8002",
       "Connection refused by server. Verify the API URL and port, ensure the VARO Core server is running, and check firewall rules"},
      {"E8003",
       "Connection timed out. Check network connectivity, verify the API URL, the server may be overloaded or unreachable"},
      {"E8004",
       "TLS/SSL certificate error. The server may use a self-signed certificate, or the certificate may have expired. Verify the system clock is correct"},
      {"E8005", "Cannot connect to VARO Core. Check network connectivity and verify the API URL is correct"},
      {"E8010", "Invalid username or password. Please check your credentials and try again"},
      {"E8011", "Access denied. Your account may not have permission to access this VARO Core instance"},
      {"E8012", "VARO Core login failed. Please verify the API URL is correct"},
      {"E8013", "Unexpected response format from VARO Core. The API URL may be incorrect"},
      {"E8014", "Login succeeded but no access token was returned. Please contact your VARO Core administrator"},
      {"E8020", "Session expired or invalid token. Please try logging in again"},
      {"E8021", "No organizations found. Ensure your account is assigned to at least one organization in VARO Core"},
      {"E8022", "Failed to retrieve organizations. Verify your account has the required permissions"},
      {"E8023", "Failed to create organization. Please verify your account has admin permissions"},
      {"E8030", "Invalid device information. Please verify the device ID and model are correct"},
      {"E8031", "Device registration failed. Please contact your VARO Core administrator"},
      {"E8032", "Failed to deactivate existing device registration. Please remove it manually in VARO Core"},
      {"E8033", "Failed to delete existing device registration. Please remove it manually in VARO Core"},
      {"E8040",
       "Device credential not found. The device may not have credentials generated yet. Please generate credentials in VARO Core first"},
      {"E8041", "Credential download failed. Please verify the device is properly registered in VARO Core"},
      {"E8042", "Credential file is empty. Please generate credentials for this device in VARO Core"},
      {"E8043", "Failed to save credential file to disk"},
      {"E9001", "Unknown error occurred"},
      {"E9002", "VARO Node is not installed"},
      {"E9003", "Permission denied"},
      {"E9004", "Another operation is changing the VARO Node. Wait for it to finish, then try again"},
      {"E9005", "The operation was interrupted"},
      {"E9006", "A check did not finish in time"},
  };
  // Returning a reference is fine here because the static map outlives the call.
  return kCatalog;
}

}  // namespace

// The lookup compares the exact characters, so "e1001" does not find "E1001". The returned view
// points at a literal and not at the argument, so it may be kept after the code string is gone.
std::string_view ErrorMessage(std::string_view code) {
  const auto& c = Catalog();
  auto it = c.find(code);
  // An entry with an empty text counts as missing, so the operator does not see a bare code. The
  // at call throws std::out_of_range if kErrUnknown has no entry, so "E9001" must stay in the
  // table.
  if (it == c.end() || it->second.empty()) return c.at(kErrUnknown);
  return it->second;
}

// Tells a known code from an unknown one, which ErrorMessage cannot do because its fallback text
// is also the real text of "E9001". That code itself yields true here.
bool IsCatalogued(std::string_view code) { return Catalog().count(code) != 0; }

// Counts the entries. The numbering has gaps, for instance from E3014 to E3020, so the size says
// nothing about which codes exist.
std::size_t CatalogSize() { return Catalog().size(); }

// The detail is appended unchanged, so it may itself be a formatted message, and that is how codes
// nest. "E3001" with the result for "E3002" and "disk full" gives "[E3001] Installation failed:
// [E3002] Failed to create installation directories: disk full".
std::string FormatError(std::string_view code, std::string_view detail) {
  std::string out;
  // The 96 is a rough allowance for the brackets, separators and message. It is no limit: a longer
  // text, such as that of E3012, just makes the string grow.
  out.reserve(code.size() + 96 + detail.size());
  out += "[";
  out += code;
  out += "] ";
  out += ErrorMessage(code);
  // Without this test an empty detail would leave a dangling ": " at the end.
  if (!detail.empty()) {
    out += ": ";
    out += detail;
  }
  return out;
}

// The Error gets the default kind, kGeneric, whatever the code. When the detail comes from another
// Error, that error's kind is not carried over, so callers that branch on a cause such as
// kCanceled must look at the inner error before wrapping it here. Error::Wrap, by contrast, keeps
// the kind.
Error CodedError(std::string_view code, std::string_view detail) { return Error(FormatError(code, detail)); }

}  // namespace varo
