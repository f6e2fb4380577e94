// REST client of the VARO Core cloud service: construction, URL forming,
// password and token login, organisations, device registration, credential
// download, the mapping of transport and HTTP failures to coded messages,
// and the recording of every exchange for the API debug log.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/debug_entry.h"
#include "cloud/sso_client.h"
#include "core/error.h"
#include "net/http_client.h"

namespace varo::cloud {

inline constexpr std::string_view kDefaultOrganizationName = "Default Organization";

struct Organization {
  std::string ID;
  std::string Name;
  std::optional<std::string> ParentOrgID;  // absent for a root organisation

  bool operator==(const Organization&) const = default;
};

struct DeviceRegistrationResponse {
  std::string DeviceID;
  std::string HWModel;
  std::string OrgID;
  std::string Status;
};

// Limits of one client; the program uses the defaults. Tests shorten them
// and add a trusted certificate or a transport fault.
struct ClientSettings {
  std::chrono::milliseconds requestTimeout{30000};
  std::chrono::milliseconds loginTimeout{60000};
  TransportExtras extras;
};

class VAROCoreClient {
 public:
  VAROCoreClient(std::string baseURL, bool insecureSkipVerify, ClientSettings settings = {});

  std::string BaseURL;
  std::string AccessToken;
  std::string TenantID;

  // The full URL of a REST path such as "/orgs".
  std::string buildAPIURL(std::string_view path) const;

  // Logs in through single sign-on and stores the access token.
  Error Login(const std::string& username, const std::string& password);

  Result<std::vector<Organization>> GetOrganizations();
  Result<Organization> GetRootOrganization();
  Result<Organization> CreateOrganization(const std::string& name);
  Result<DeviceRegistrationResponse> RegisterDevice(const std::string& deviceID, const std::string& model,
                                                    const std::string& orgID);
  Error DeactivateDevice(const std::string& deviceID);
  Error DeleteDevice(const std::string& deviceID);

  // Downloads the encrypted master key file to `destination` (mode 0600).
  Error DownloadMasterKey(const std::string& destination, const std::string& endpoint = "",
                          const std::string& secret = "");

  const std::vector<DebugEntry>& DebugLog() const { return debugLog_; }
  const std::string& platformPrefix() const { return platformPrefix_; }
  bool insecureSkipVerify() const { return insecureSkipVerify_; }

 private:
  struct Exchange {
    net::HttpResponse response;
    Error request;    // set when the request could not be built (nothing sent)
    Error transport;  // set when no answer arrived
  };
  void record(std::string step, std::string method, std::string url, std::string reqBody, int status,
              std::string_view respBody, std::string error);
  // Sends a REST request with the bearer header (and the JSON content type
  // when there is a body).
  Exchange send(const std::string& method, const std::string& url, const std::string& body);
  Error registrationFailure(int status, const std::string& body, const std::string& deviceID, const std::string& model,
                            bool retry) const;

  std::string platformPrefix_;
  net::HttpClient httpClient_;
  std::vector<DebugEntry> debugLog_;
  bool insecureSkipVerify_;
  ClientSettings settings_;
};

// Coded connection failure (E8001-E8005) for a transport error.
Error formatConnectionError(const Error& err, const std::string& url);
// Whether the error's text contains the needle, ignoring case.
bool isNetError(const Error& err, std::string_view needle);
// Whether the transport gave up waiting (a time-out or the caller's
// deadline), by the error's kind alone.
bool isTimeout(const Error& err);
// A short message from an error body: its message/detail/title/error, a
// note for HTML, or the trimmed text (at most 200 bytes).
std::string extractAPIErrorMessage(std::string_view body);

}  // namespace varo::cloud
