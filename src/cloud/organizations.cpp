// Organisations and device registration of VAROCoreClient.
#include <fmt/format.h>

#include "cloud/core_api_client.h"
#include "cloud/json_fields.h"
#include "cloud/masking.h"
#include "core/error_catalog.h"

namespace varo::cloud {
namespace {

// The detail of an unexpected status: the service's message and the status,
// or the status alone.
std::string StatusDetail(const std::string& body, int status) {
  // For example, status 500 with the message "quota exceeded" gives "quota exceeded (HTTP 500)";
  // without a message it is just "HTTP 500".
  std::string message = extractAPIErrorMessage(body);
  return message.empty() ? fmt::format("HTTP {}", status) : fmt::format("{} (HTTP {})", message, status);
}

// Stops at the first member of a wrong type and returns its error, so a caller does not get a
// half-filled organisation. A null parentOrgId decodes to nullopt, which GetRootOrganization reads
// as a root.
Result<Organization> DecodeOrganization(const OrderedJson& value) {
  auto members = ObjectMembers(value);
  if (!members.ok()) return members.error();
  Organization org;
  if (Error e = DecodeStringField(*members, "orgId", org.ID)) return e;
  if (Error e = DecodeStringField(*members, "name", org.Name)) return e;
  if (Error e = DecodeOptionalStringField(*members, "parentOrgId", org.ParentOrgID)) return e;
  return org;
}

// The organisation list; an error when the body is not a list answer.
Result<std::vector<Organization>> DecodeOrganizationList(std::string_view body) {
  auto members = ParseJsonObject(body);
  if (!members.ok()) return members.error();
  long long total = 0;
  if (Error e = DecodeIntegerField(*members, "totalCount", total)) return e;
  std::vector<Organization> orgs;
  const OrderedJson* items = FindMemberFold(*members, "items");
  // A missing or null items member counts as an empty list and not as a malformed answer;
  // GetOrganizations then creates the default organisation.
  if (!items || items->is_null()) return orgs;
  if (!items->is_array()) return Error("json: cannot unmarshal " + std::string(items->type_name()) + " into items");
  for (const OrderedJson& item : *items) {
    auto org = DecodeOrganization(item);
    if (!org.ok()) return org.error();
    orgs.push_back(std::move(*org));
  }
  return orgs;
}

// Decodes a registration answer and, when errorField is not null, also hands back the body's
// "error" text, because a 200 or 201 answer may still carry one. errorField is written only after
// all the members have decoded.
Result<DeviceRegistrationResponse> DecodeRegistration(std::string_view body, std::string* errorField) {
  auto members = ParseJsonObject(body);
  if (!members.ok()) return members.error();
  DeviceRegistrationResponse r;
  std::string error;
  // The table pairs each key with the field it fills, so a further string member needs one more
  // row.
  for (auto [key, field] : {std::pair<const char*, std::string*>{"deviceId", &r.DeviceID},
                            {"hwModel", &r.HWModel},
                            {"orgId", &r.OrgID},
                            {"status", &r.Status},
                            {"error", &error}}) {
    if (Error e = DecodeStringField(*members, key, *field)) return e;
  }
  if (errorField) *errorField = error;
  return r;
}

}  // namespace

// Lists the organisations and sees to it that a successful call yields at least one: an empty list
// leads to CreateOrganization, and the new organisation is returned as a list of one. The call can
// therefore change state on the service although it reads like a query.
Result<std::vector<Organization>> VAROCoreClient::GetOrganizations() {
  const std::string url = buildAPIURL("/orgs");
  Exchange ex = send("GET", url, "");
  if (ex.request) return ex.request.Wrap("internal error creating request");
  if (ex.transport) {
    record("GetOrgs", "GET", url, "", 0, "", ex.transport.message());
    return formatConnectionError(ex.transport, BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  if (r.bodyError) {
    record("GetOrgs", "GET", url, "", 0, "", r.bodyError.message());
    return CodedError("E8022", r.bodyError.message());
  }
  record("GetOrgs", "GET", url, "", r.status, r.body, "");
  if (r.status == 401) return CodedError("E8020");
  if (r.status != 200) return CodedError("E8022", StatusDetail(r.body, r.status));
  auto orgs = DecodeOrganizationList(r.body);
  if (orgs.ok() && !orgs->empty()) return orgs;
  record("GetOrgs", "INFO", url, "", 0, "No organizations found. Creating default organization.", "");
  auto created = CreateOrganization(std::string(kDefaultOrganizationName));
  if (!created.ok()) return created.error().Wrap("no organizations found and failed to create default organization");
  record("GetOrgs", "INFO", url, "", 0,
         fmt::format("Created default organization: {} (ID: {})", created->Name, created->ID), "");
  return std::vector<Organization>{*created};
}

// Picks the first organisation without a parent, in the order the service listed them. Going
// through GetOrganizations means that an account with no organisations gets the default one
// created first; E8021 is left for a list in which every entry has a parent.
Result<Organization> VAROCoreClient::GetRootOrganization() {
  auto orgs = GetOrganizations();
  if (!orgs.ok()) return orgs.error();
  for (const Organization& org : *orgs) {
    if (!org.ParentOrgID) return org;
  }
  return CodedError("E8021");
}

Result<Organization> VAROCoreClient::CreateOrganization(const std::string& name) {
  if (name.empty()) return Error("organization name cannot be empty");
  OrderedJson payload;
  payload["name"] = name;
  const std::string body = compactJson(payload);
  const std::string url = buildAPIURL("/orgs");
  // The URL is checked before the record below, so an unusable one fails without leaving a log
  // entry for a request that was never sent.
  if (auto parsed = net::ParseUrl(url); !parsed.ok()) return parsed.error().Wrap("internal error creating request");
  // Unlike in the other calls, the request is recorded before it is sent, with its body and status
  // 0; the entries for the outcome then leave the body out.
  record("CreateOrg", "POST", url, body, 0, "", "");
  Exchange ex = send("POST", url, body);
  if (ex.transport) {
    record("CreateOrg", "POST", url, "", 0, "", ex.transport.message());
    return formatConnectionError(ex.transport, BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  if (r.bodyError) {
    record("CreateOrg", "POST", url, "", 0, "", r.bodyError.message());
    return CodedError("E8023", r.bodyError.message());
  }
  record("CreateOrg", "POST", url, "", r.status, r.body, "");
  if (r.status == 401) return CodedError("E8020");
  if (r.status != 200 && r.status != 201) return CodedError("E8023", StatusDetail(r.body, r.status));
  auto members = ParseJsonObject(r.body);
  std::string answerName, id, orgId;
  std::optional<std::string> parentId, parentOrgId;
  // The first failure is kept: each later step runs only while decode holds no error, so *members
  // is not read after a failed parse.
  Error decode = members.error();
  if (!decode) decode = DecodeStringField(*members, "name", answerName);
  if (!decode) decode = DecodeStringField(*members, "id", id);
  if (!decode) decode = DecodeStringField(*members, "orgId", orgId);
  if (!decode) decode = DecodeOptionalStringField(*members, "parentId", parentId);
  if (!decode) decode = DecodeOptionalStringField(*members, "parentOrgId", parentOrgId);
  if (decode) return CodedError("E8023", "failed to parse response: " + decode.message());
  Organization org;
  // The answer may carry the ID as "orgId" or "id", and orgId wins when both are filled. With an
  // empty orgId and an id of "7", the ID is "7".
  org.ID = orgId.empty() ? id : orgId;
  if (org.ID.empty()) return CodedError("E8023", "API response missing organization ID");
  org.Name = answerName;
  // The parent follows the same preference: parentOrgId first, then parentId. If both are absent,
  // the organisation counts as a root.
  org.ParentOrgID = parentOrgId ? parentOrgId : parentId;
  return org;
}

Error VAROCoreClient::registrationFailure(int status, const std::string& body, const std::string& deviceID,
                                          const std::string& model, bool retry) const {
  std::string message = extractAPIErrorMessage(body);
  if (status == 400) {
    return CodedError("E8030", message.empty() ? fmt::format("Device ID: {}, Model: {}", deviceID, model) : message);
  }
  if (status == 401) return CodedError("E8020");
  if (!message.empty()) return CodedError("E8031", fmt::format("{} (HTTP {})", message, status));
  return CodedError("E8031", retry
                                 ? fmt::format("HTTP {} after deactivate+delete retry, Device ID: {}", status, deviceID)
                                 : fmt::format("HTTP {}, Device ID: {}, Model: {}", status, deviceID, model));
}

Result<DeviceRegistrationResponse> VAROCoreClient::RegisterDevice(const std::string& deviceID, const std::string& model,
                                                                  const std::string& orgID) {
  OrderedJson payload;
  payload["deviceId"] = deviceID;
  payload["hwModel"] = model;
  payload["orgId"] = orgID;
  const std::string body = compactJson(payload);
  const std::string url = buildAPIURL("/devices/physical");

  Exchange ex = send("POST", url, body);
  if (ex.request) return ex.request.Wrap("internal error creating request");
  if (ex.transport) {
    record("RegisterDevice", "POST", url, body, 0, "", ex.transport.message());
    return formatConnectionError(ex.transport, BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  record("RegisterDevice", "POST", url, body, r.status, r.body, "");
  if (r.status == 200 || r.status == 201) {
    std::string errorField;
    auto reg = DecodeRegistration(r.body, &errorField);
    if (!reg.ok()) return CodedError("E8031", "unexpected response format");
    if (!errorField.empty()) return CodedError("E8031", errorField);
    return reg;
  }
  if (r.status != 409) return registrationFailure(r.status, r.body, deviceID, model, false);

  // The device id is registered already: remove the old registration and
  // register once more.
  record("RegisterDevice", "INFO", url, "", 0,
         fmt::format("Device {} already registered (HTTP 409). Force-cleaning existing registration before retry.",
                     deviceID),
         "");
  if (Error e = DeactivateDevice(deviceID)) {
    return CodedError("E8032", fmt::format("force-clean failed (deactivate) for device {}: {}", deviceID, e.message()));
  }
  if (Error e = DeleteDevice(deviceID)) {
    return CodedError("E8033", fmt::format("force-clean failed (delete) for device {}: {}", deviceID, e.message()));
  }
  record("RegisterDevice", "INFO", url, "", 0, "Cleanup successful. Retrying registration...", "");
  Exchange retry = send("POST", url, body);
  if (retry.request) return retry.request.Wrap("internal error creating retry request");
  if (retry.transport) {
    record("RegisterDevice-Retry", "POST", url, body, 0, "", retry.transport.message());
    return formatConnectionError(retry.transport, BaseURL);
  }
  const net::HttpResponse& rr = retry.response;
  record("RegisterDevice-Retry", "POST", url, body, rr.status, rr.body, "");
  if (rr.status == 200 || rr.status == 201) {
    auto reg = DecodeRegistration(rr.body, nullptr);
    if (!reg.ok()) return CodedError("E8031", "unexpected response format on retry");
    return reg;
  }
  return registrationFailure(rr.status, rr.body, deviceID, model, true);
}

// Status 404 counts as success: a device that is not there needs no deactivating, so the clean-up
// in RegisterDevice can be repeated after a partial run.
Error VAROCoreClient::DeactivateDevice(const std::string& deviceID) {
  const std::string body = R"({"status":"Deactivated"})";
  const std::string url = buildAPIURL("/devices/physical/" + deviceID + "/status");
  Exchange ex = send("PUT", url, body);
  if (ex.request) return ex.request.Wrap("internal error creating request");
  if (ex.transport) {
    record("DeactivateDevice", "PUT", url, body, 0, "", ex.transport.message());
    return formatConnectionError(ex.transport, BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  record("DeactivateDevice", "PUT", url, body, r.status, r.body, "");
  if (r.status == 200 || r.status == 404) return Error();
  if (r.status == 401) return CodedError("E8020");
  return CodedError("E8032", StatusDetail(r.body, r.status));
}

Error VAROCoreClient::DeleteDevice(const std::string& deviceID) {
  const std::string url = buildAPIURL("/devices/physical/" + deviceID);
  Exchange ex = send("DELETE", url, "");
  if (ex.request) return ex.request.Wrap("internal error creating request");
  if (ex.transport) {
    record("DeleteDevice", "DELETE", url, "", 0, "", ex.transport.message());
    return formatConnectionError(ex.transport, BaseURL);
  }
  const net::HttpResponse& r = ex.response;
  record("DeleteDevice", "DELETE", url, "", r.status, r.body, "");
  // 204 is the usual answer to a deletion without a body, and 404 means the goal is already
  // reached.
  if (r.status == 200 || r.status == 204 || r.status == 404) return Error();
  if (r.status == 401) return CodedError("E8020");
  return CodedError("E8033", StatusDetail(r.body, r.status));
}

}  // namespace varo::cloud
