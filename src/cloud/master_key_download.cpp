// Download of the device's encrypted master key file.
#include <sys/stat.h>

#include <fmt/format.h>

#include "cloud/core_api_client.h"
#include "core/error_catalog.h"
#include "core/file_util.h"

namespace varo::cloud {

Error VAROCoreClient::DownloadMasterKey(const std::string& destination, const std::string& endpoint,
                                        const std::string& secret) {
  std::string path = "/devices/bootstrap?enc=true";
  if (!endpoint.empty()) path += "&ep=" + net::QueryEscape(endpoint);
  const std::string url = buildAPIURL(secret.empty() ? path : path + "&secret=" + net::QueryEscape(secret));
  // The secret never enters a record.
  const std::string shownURL = buildAPIURL(secret.empty() ? path : path + "&secret=***");

  Exchange ex = send("GET", url, "");
  if (ex.request) return ex.request.Wrap("internal error creating request");
  if (ex.transport) {
    // The transport's text names the URL: the secret is masked in the
    // record and in the error the caller shows alike.
    std::string text = ex.transport.message();
    if (!secret.empty()) {
      for (const std::string& form : {net::QueryEscape(secret), secret}) {
        for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + 3)) {
          text.replace(at, form.size(), "***");
        }
      }
    }
    record("DownloadMasterKey", "GET", shownURL, "", 0, "", text);
    return formatConnectionError(Error(text, ex.transport.kind()), BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  if (r.bodyError) {
    record("DownloadMasterKey", "GET", shownURL, "", 0, "", r.bodyError.message());
    return CodedError("E8041", r.bodyError.message());
  }
  bool binary = r.status == 200 && !r.body.empty();
  record("DownloadMasterKey", "GET", shownURL, "", r.status,
         binary ? fmt::format("(binary data, {} bytes)", r.body.size()) : r.body, "");
  if (r.status == 404) return CodedError("E8040", "master key");
  if (r.status == 401) return CodedError("E8020");
  if (r.status == 200) {
    if (r.body.empty()) return CodedError("E8042", "master key");
    // Readable by root alone from the moment it exists, whatever the mode
    // of a file that was there before.
    Error written = WriteFileWithSync(destination, r.body, 0600, {.exact_mode = true});
    if (written) return CodedError("E8043", written.message());
    return Error();
  }
  std::string message = extractAPIErrorMessage(r.body);
  return CodedError("E8041", message.empty() ? fmt::format("HTTP {}", r.status)
                                             : fmt::format("{} (HTTP {})", message, r.status));
}

}  // namespace varo::cloud
