/*
 * Gathers what is known about the node into one StatusReport and prints it as text or JSON.
 * CollectStatus first fills in what it can learn without Docker, then reads the containers and the
 * provision state within one time budget. A node that is not installed, or a Docker that cannot be
 * read, ends it early with the fields filled so far and an exit status of its own. StatusText and
 * StatusJson format the finished report without asking anything again, and RunStatusCommand
 * returns the exit status the report carries.
 */
#include "ops/status_report.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "ops/update_recovery.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "node/credential_in_use.h"
#include "node/metadata.h"
#include "core/redact.h"
#include "node/status.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo {

namespace {

using tui::SafeLine;

// 8,388,608 bytes, the limit handed to ReadNodeFile for the provision state file.
constexpr std::size_t kMaxProvisionStateBytes = 8 * 1024 * 1024;

// Why Docker could not be asked, as a coded text: the listing's own, but a
// listing cut off by the report's deadline is told with the whole budget.
std::string DockerUnreadable(const Error& err, std::chrono::milliseconds budget) {
  if (err.kind() != ErrorKind::kDeadlineExceeded) return err.message();
  // Dividing by 1000.0 keeps the fraction: a budget of 2500 ms reads "2.5 seconds".
  return FormatError("E3010", fmt::format("docker ps did not answer within {:.1f} seconds", budget.count() / 1000.0));
}

}  // namespace

StatusReport CollectStatus(NodeEnv& env, std::chrono::milliseconds dockerBudget) {
  const InstallLayout& layout = env.layout;
  StatusReport r;
  r.installed = IsNodeInstalled(layout);
  r.installLocation = layout.InstallRoot;
  if (auto meta = LoadInstallationMetadata(layout); meta.ok()) {
    r.authMethod = meta->authMethod.value;
    r.authMethodLabel = meta->authMethod.String();
  } else if (meta.error().kind() != ErrorKind::kNotFound) {
    r.installationRecordError = FormatError("E7002", meta.error().message());
  }
  r.nodeVersion = NodeVersion(layout);
  r.activatorVersion = std::string(build::kVersion);
  r.lastInstallError = LoadLastInstallError(layout);
  r.recoveryPending = RecoveryPending(layout);
  r.deviceId = GetDeviceUID(env.sources);
  r.deviceModel = ReadDeviceModel(env.sources);
  r.credentialFingerprint = InstalledCredentialFingerprint(layout);
  // A journal that cannot be read leaves the last operation unknown; the
  // node's state is what -status is for.
  if (auto last = ReadLastOperations(1, env.operationsJournal); last.ok() && !last->empty()) {
    r.lastOperation = last->back();
  }
  // Set before the early returns below, so that a report cut short still has a service status and
  // a provision label to show.
  r.serviceStatus = "Unknown";
  r.provisionLabel = ProvisionStateLabel("");
  if (!r.installed) {
    r.exitStatus = kStatusNotInstalled;
    return r;
  }

  // Every Docker call of the read ends by one shared deadline, whatever
  // limit the call itself sets. One listing serves the rows and the
  // provision check.
  auto ctx = Context::WithDeadline(Context::Background(), Context::Clock::now() + dockerBudget);
  Result<NodeStatus> read = ReadNodeStatus(env, ctx);
  if (!read.ok()) {
    // The container list stays empty and the service status "Unknown", while everything gathered
    // above is still reported.
    r.error = DockerUnreadable(read.error(), dockerBudget);
    r.exitStatus = kStatusUnreadable;
    return r;
  }
  NodeStatus& node = *read;
  // Moves this one member out; `node.provision` is untouched and is read further down.
  r.containers = std::move(node.containers);
  // Scripts get the containers in one fixed order, whatever Docker's.
  auto rank = [](const ContainerInfo& c) {
    // The rank is the position in requiredContainers. A name not in it gets the list's size and so
    // sorts last, and the stable sort keeps Docker's order among such names.
    return std::find(requiredContainers.begin(), requiredContainers.end(), c.Name) - requiredContainers.begin();
  };
  std::stable_sort(r.containers.begin(), r.containers.end(),
                   [&](const ContainerInfo& a, const ContainerInfo& b) { return rank(a) < rank(b); });
  r.serviceStatus = ServiceStatusFromContainers(r.containers);

  const ProvisionStatus& prov = node.provision;
  r.provisionState = prov.ProvisionState;
  r.provisionLabel = ProvisionStateLabel(prov.ProvisionState);
  r.cloudConnected = prov.Connected;
  // The agent's broker URL and its connection error may carry the broker's
  // password or a token; they are masked as in the support bundle, since
  // every fleet tool's result carries them.
  r.cloudError = RedactSecrets(prov.Error);
  r.cloudServer = RedactSecrets(prov.BrokerURL);
  // The state file was read above only when Docker lists nodekeeper.
  if (!prov.ContainerExists) {
    // A file that cannot be read or parsed leaves `cloudServer` as set above, without an error:
    // the address is an extra here.
    if (auto content = ReadNodeFile(layout.ProvisionStatePath, kMaxProvisionStateBytes); content.ok()) {
      if (auto parsed = ParseProvisionState(*content); parsed.ok()) r.cloudServer = RedactSecrets(parsed->brokerURL);
    }
  }
  // The service status alone decides. A node that runs without a cloud connection still gives
  // kStatusRunning.
  r.exitStatus = r.serviceStatus == "Running" ? kStatusRunning : kStatusNotRunning;
  return r;
}

OrderedJson StatusObject(const StatusReport& r) {
  OrderedJson j = OrderedJson::object();
  j["installed"] = r.installed;
  j["install_location"] = r.installLocation;
  j["auth_method"] = r.authMethod;
  j["auth_method_label"] = r.authMethodLabel;
  j["installation_record_error"] = r.installationRecordError;
  // JSON null stands for no fingerprint, so a script can tell it from a value; the other text
  // fields stay empty strings.
  j["credential_fingerprint"] = r.credentialFingerprint.empty() ? OrderedJson() : OrderedJson(r.credentialFingerprint);
  j["node_version"] = r.nodeVersion;
  j["activator_version"] = r.activatorVersion;
  j["service_status"] = r.serviceStatus;
  OrderedJson rows = OrderedJson::array();
  for (const auto& c : r.containers) {
    rows.push_back(OrderedJson{{"name", c.Name},
                               {"running", c.Running},
                               {"state", c.Status},
                               {"health", c.Health},
                               {"uptime", c.Uptime}});
  }
  j["containers"] = std::move(rows);
  j["provision_state"] = r.provisionState;
  j["provision_label"] = r.provisionLabel;
  j["cloud_connected"] = r.cloudConnected;
  j["cloud_server"] = r.cloudServer;
  j["cloud_error"] = r.cloudError;
  j["last_install_error"] = r.lastInstallError;
  j["recovery_pending"] = r.recoveryPending;
  // Goes through the journal's own line format and back, so the object has the same keys as the
  // journal entry. Null when there is no last operation.
  j["last_operation"] = r.lastOperation ? OrderedJson::parse(OperationEntryLine(*r.lastOperation)) : OrderedJson();
  j["device_id"] = r.deviceId;
  j["device_model"] = r.deviceModel;
  j["error"] = r.error;
  j["exit_status"] = r.exitStatus;
  return j;
}

std::string StatusJson(const StatusReport& r) {
  // Outside text may hold invalid UTF-8 and control characters of any kind.
  return DumpJsonControlsEscaped(StatusObject(r), 2) + "\n";
}

std::string StatusText(const StatusReport& r) {
  // For values that may be missing: "-" keeps the line in place, so the layout stays the same.
  auto orNone = [](const std::string& s) { return s.empty() ? std::string("-") : SafeLine(s); };
  std::string out = "VARO Node status\n";
  auto line = [&out](std::string_view label, const std::string& value) {
    // The colon is part of the 20 columns: "Installed:" takes 10 and gets 10 spaces, while "Last
    // install error:" takes 19 and gets one. A longer label would touch its value.
    out += fmt::format("  {:<20}{}\n", std::string(label) + ":", value);
  };
  line("Installed", r.installed ? "yes" : "no");
  line("Install location", orNone(r.installLocation));
  line("Authentication", orNone(r.authMethodLabel));
  if (!r.installationRecordError.empty()) line("installation.json", SafeLine(r.installationRecordError));
  line("Node version", orNone(r.nodeVersion));
  line("Activator version", orNone(r.activatorVersion));
  line("Service status", r.serviceStatus);
  if (!r.containers.empty()) {
    out += "  Containers:\n";
    for (const auto& c : r.containers) {
      // The widths are minimums: a longer value is not cut but pushes the columns after it to the
      // right.
      out += fmt::format("    {:<14}{:<9}{:<11}{}\n", SafeLine(c.Name), c.Status, c.Health, SafeLine(c.Uptime));
    }
  }
  line("Provision state", r.provisionState.empty()
                              ? SafeLine(r.provisionLabel)
                              : fmt::format("{} ({})", SafeLine(r.provisionState), SafeLine(r.provisionLabel)));
  std::string cloud = r.cloudConnected ? "connected" : "not connected";
  if (!r.cloudServer.empty()) cloud += " to " + SafeLine(r.cloudServer);
  // The error is shown only without a connection, so one left over beside a working connection
  // does not confuse the reader. The JSON carries it in both cases.
  if (!r.cloudConnected && !r.cloudError.empty()) cloud += " (" + SafeLine(r.cloudError) + ")";
  // Without containers nothing was learned about a live connection, and "not connected" would
  // claim more than is known.
  line("Cloud connection", r.installed && !r.containers.empty() ? cloud : "-");
  line("Last install error", orNone(r.lastInstallError));
  if (r.recoveryPending)
    line("Recovery pending", "yes (a cut-off credential update; the next operation rolls it back)");
  line("Device ID", orNone(r.deviceId));
  line("Device model", orNone(r.deviceModel));
  if (!r.error.empty()) out += "Error: " + SafeLine(r.error) + "\n";
  return out;
}

int RunStatusCommand(NodeEnv& env, bool json) {
  StatusReport report = CollectStatus(env);
  std::string text = json ? StatusJson(report) : StatusText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Flushed here so that the whole report is handed over before the caller acts on the exit
  // status.
  std::fflush(stdout);
  return report.exitStatus;
}

}  // namespace varo
