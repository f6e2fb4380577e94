#include "docker/engine_facts.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "core/json_util.h"
#include "net/unix_socket_http.h"
#include "docker/engine_api.h"
#include "proc/fd.h"
#include "docker/node_containers.h"

namespace varo {

namespace {

// /info and one container's inspect answer take a few KiB.
constexpr std::size_t kMaxAnswerBytes = std::size_t(1) << 20;

std::string Text(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const OrderedJson* Object(const OrderedJson& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

Result<ContainerFacts> ContainerFactsFrom(const OrderedJson& c) {
  if (!c.is_object()) return Error("container inspect: not a JSON object");
  ContainerFacts f;
  f.name = Text(c, "Name");
  if (!f.name.empty() && f.name.front() == '/') f.name.erase(0, 1);
  if (f.name.empty()) return Error("container inspect: no Name");
  if (auto count = c.find("RestartCount"); count != c.end() && count->is_number_integer()) {
    f.restartCount = count->get<int>();
  }
  if (const OrderedJson* state = Object(c, "State")) {
    f.state = Text(*state, "Status");
    f.startedAt = Text(*state, "StartedAt");
  }
  const OrderedJson* host = Object(c, "HostConfig");
  if (const OrderedJson* log = host ? Object(*host, "LogConfig") : nullptr) {
    f.logDriver = Text(*log, "Type");
    if (const OrderedJson* options = Object(*log, "Config")) {
      for (const auto& [key, value] : options->items()) {
        if (value.is_string()) f.logOptions[key] = value.get<std::string>();
      }
    }
  }
  return f;
}

// GET `target` on the local engine socket.
Result<net::UnixSocketResponse> Get(const Context& ctx, const std::string& target, std::chrono::milliseconds limit) {
  const std::string socketPath = LocalEngineSocketPath();
  struct stat st;
  if (socketPath.empty() || ::stat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    return Error("no engine socket at " + socketPath);
  }
  return net::UnixSocketGet(ctx, socketPath, target, limit, kMaxAnswerBytes);
}

}  // namespace

Result<EngineInfo> EngineInfoFromJson(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  if (!parsed->is_object()) return Error("engine info: not a JSON object");
  EngineInfo info;
  info.serverVersion = Text(*parsed, "ServerVersion");
  if (info.serverVersion.empty()) return Error("engine info: no ServerVersion");
  info.loggingDriver = Text(*parsed, "LoggingDriver");
  info.httpProxy = Text(*parsed, "HttpProxy");
  info.httpsProxy = Text(*parsed, "HttpsProxy");
  info.noProxy = Text(*parsed, "NoProxy");
  info.rootDir = Text(*parsed, "DockerRootDir");
  return info;
}

Result<std::vector<ContainerFacts>> ContainerFactsFromJson(std::string_view body) {
  auto parsed = ParseJson(body);
  if (!parsed.ok()) return parsed.error();
  std::vector<ContainerFacts> out;
  if (!parsed->is_array()) {
    auto one = ContainerFactsFrom(*parsed);
    if (!one.ok()) return one.error();
    out.push_back(std::move(*one));
    return out;
  }
  for (const OrderedJson& c : *parsed) {
    auto one = ContainerFactsFrom(c);
    if (!one.ok()) return one.error();
    out.push_back(std::move(*one));
  }
  return out;
}

Result<EngineInfo> ReadLocalEngineInfo(const Context& ctx, std::chrono::milliseconds limit) {
  auto response = Get(ctx, "/info", limit);
  if (!response.ok()) return response.error();
  if (response->status != 200) return Error("engine info: HTTP " + std::to_string(response->status));
  return EngineInfoFromJson(response->body);
}

Result<std::string> ReadLocalEngineVersion(const Context& ctx, std::chrono::milliseconds limit) {
  auto response = Get(ctx, "/version", limit);
  if (!response.ok()) return response.error();
  if (response->status != 200) return Error("engine version: HTTP " + std::to_string(response->status));
  auto parsed = ParseJson(response->body);
  if (!parsed.ok()) return parsed.error();
  std::string version = parsed->is_object() ? Text(*parsed, "Version") : std::string();
  if (version.empty()) return Error("engine version: no Version");
  return version;
}

Result<std::vector<ContainerFacts>> ReadLocalNodeContainers(const Context& ctx, std::chrono::milliseconds limit) {
  std::vector<ContainerFacts> out;
  for (auto name : requiredContainers) {
    auto response = Get(ctx, "/containers/" + std::string(name) + "/json", limit);
    if (!response.ok()) return response.error();
    if (response->status == 404) continue;
    if (response->status != 200) return Error("container inspect: HTTP " + std::to_string(response->status));
    auto facts = ContainerFactsFromJson(response->body);
    if (!facts.ok()) return facts.error();
    // The engine also answers for an id or a name's prefix; only the
    // container of that exact name is the node's.
    for (auto& f : *facts) {
      if (f.name == name) out.push_back(std::move(f));
    }
  }
  return out;
}

Result<bool> LocalEngineHasImage(const Context& ctx, const std::string& ref, std::chrono::milliseconds limit) {
  for (char c : ref) {
    // A reference is letters, digits and ". _ - / : @"; anything else
    // would change the request.
    if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("._-/:@", c)) {
      return Error("image reference not usable in a request: " + ref);
    }
  }
  auto response = Get(ctx, "/images/" + ref + "/json", limit);
  if (!response.ok()) return response.error();
  if (response->status == 404) return false;
  if (response->status != 200) return Error("image inspect: HTTP " + std::to_string(response->status));
  return true;
}

pid_t LocalEngineServerPid() {
  const std::string path = LocalEngineSocketPath();
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return 0;
  proc::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return 0;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 0;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return 0;
  return cred.pid;
}

}  // namespace varo
