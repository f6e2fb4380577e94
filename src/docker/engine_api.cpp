#include "docker/engine_api.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "core/file_util.h"
#include "core/json_util.h"
#include "net/unix_socket_http.h"
#include "docker/node_containers.h"

namespace varo {

namespace {

constexpr std::string_view kDefaultSocket = "/var/run/docker.sock";
constexpr std::string_view kUnixScheme = "unix://";
// The CLI's config file holds settings and credential helpers, nothing big.
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;
// The node's few containers take a few KiB; a larger answer is not a
// listing of them.
constexpr std::size_t kMaxListingBytes = std::size_t(4) << 20;

// filters={"name":[<the node's container names>]}, percent-encoded. The
// engine matches names as substrings; the caller keeps the exact ones.
std::string NameFilterQuery() {
  OrderedJson names = OrderedJson::array();
  for (auto name : requiredContainers) names.push_back(std::string(name));
  const std::string filters = OrderedJson{{"name", names}}.dump();
  std::string out;
  for (unsigned char c : filters) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '.';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string EngineSocketPathFor(const char* dockerHost, const char* dockerContext,
                                const std::optional<std::string>& configContext) {
  const bool hostSet = dockerHost && *dockerHost;
  if (dockerContext && *dockerContext) {
    if (std::string_view(dockerContext) != "default") return "";
  } else if (!hostSet && configContext != std::optional<std::string>("") && configContext != "default") {
    return "";  // the config file names another context, or could not be read
  }
  if (!hostSet) return std::string(kDefaultSocket);
  std::string_view host(dockerHost);
  if (host.substr(0, kUnixScheme.size()) != kUnixScheme || host.size() == kUnixScheme.size()) return "";
  return std::string(host.substr(kUnixScheme.size()));
}

std::string CliConfigPath(const char* dockerConfig, const char* home) {
  if (dockerConfig && *dockerConfig) return std::string(dockerConfig) + "/config.json";
  std::string dir = home ? home : "";
  if (dir.empty()) {
    // As the CLI does without HOME: the user's home directory.
    passwd entry{};
    passwd* found = nullptr;
    char buf[4096];
    if (::getpwuid_r(::geteuid(), &entry, buf, sizeof buf, &found) == 0 && found && found->pw_dir) {
      dir = found->pw_dir;
    }
  }
  return dir + "/.docker/config.json";
}

std::optional<std::string> CliConfigContext(const std::string& path) {
  auto text = ReadRegularFile(path, kMaxConfigBytes);
  if (!text.ok()) {
    if (text.error().kind() == ErrorKind::kNotFound) return std::string();
    return std::nullopt;
  }
  auto config = ParseJson(*text);
  if (!config.ok() || !config->is_object()) return std::nullopt;
  auto current = config->find("currentContext");
  if (current == config->end() || current->is_null()) return std::string();
  if (!current->is_string()) return std::nullopt;
  return current->get<std::string>();
}

Result<std::string> ContainerListingFromJson(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_array()) return Error("engine container list: not a JSON array");
  std::string out;
  for (const OrderedJson& c : *parsed) {
    if (!c.is_object()) return Error("engine container list: entry is not an object");
    auto names = c.find("Names");
    auto status = c.find("Status");
    if (names == c.end() || !names->is_array() || status == c.end() || !status->is_string()) {
      return Error("engine container list: entry without Names or Status");
    }
    std::string joined;
    for (const OrderedJson& n : *names) {
      if (!n.is_string()) return Error("engine container list: name is not a string");
      std::string_view name = n.get_ref<const std::string&>();
      if (!name.empty() && name.front() == '/') name.remove_prefix(1);
      if (name.find('/') != std::string_view::npos) continue;  // a link's alias
      if (!joined.empty()) joined += ',';
      joined += name;
    }
    out += joined + "|" + status->get<std::string>() + "\n";
  }
  return out;
}

Result<std::string> ReadEngineContainerListing(const Context& ctx, const std::string& socketPath,
                                               std::chrono::milliseconds limit) {
  struct stat st;
  if (socketPath.empty() || ::stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return Error("no engine socket at " + socketPath);
  }
  auto response = net::UnixSocketGet(ctx, socketPath, "/containers/json?all=1&filters=" + NameFilterQuery(), limit,
                                     kMaxListingBytes);
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    return Error("engine container list: HTTP " + std::to_string(response->status));
  }
  return ContainerListingFromJson(response->body);
}

std::string LocalEngineSocketPath() {
  const std::optional<std::string> configContext = CliConfigContext(
      CliConfigPath(std::getenv("DOCKER_CONFIG"), std::getenv("HOME")));
  return EngineSocketPathFor(std::getenv("DOCKER_HOST"), std::getenv("DOCKER_CONTEXT"), configContext);
}

Result<std::string> ReadLocalEngineContainerListing(const Context& ctx) {
  return ReadEngineContainerListing(ctx, LocalEngineSocketPath(), std::chrono::seconds(2));
}

}  // namespace varo
