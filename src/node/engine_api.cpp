#include "node/engine_api.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/json_util.h"
#include "net/unix_socket_http.h"
#include "node/types.h"

namespace varo {

namespace {

constexpr std::string_view kDefaultSocket = "/var/run/docker.sock";
constexpr std::string_view kUnixScheme = "unix://";
// The node's three containers take a few kilobytes; a larger answer is no
// listing of ours.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;

// filters={"name":[<the node's container names>]}, percent-encoded. The
// engine matches names as substrings; the caller keeps the exact ones.
std::string NameFilterQuery() {
  OrderedJson names = OrderedJson::array();
  for (auto name : requiredContainers) names.push_back(std::string(name));
  // The outer braces make an object and the inner pair its one member. For a single name "a" the
  // text is {"name":["a"]}, which leaves this function as %7B%22name%22%3A%5B%22a%22%5D%7D.
  const std::string filters = OrderedJson{{"name", names}}.dump();
  std::string out;
  // Unsigned, because a byte of 0x80 or more held in a signed char would make c >> 4 negative and
  // index before the start of kHex.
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

std::string EngineSocketPathFor(const char* dockerHost, const char* dockerContext) {
  if (dockerContext && *dockerContext && std::string_view(dockerContext) != "default") return "";
  if (!dockerHost || !*dockerHost) return std::string(kDefaultSocket);
  std::string_view host(dockerHost);
  if (host.substr(0, kUnixScheme.size()) != kUnixScheme || host.size() == kUnixScheme.size()) return "";
  return std::string(host.substr(kUnixScheme.size()));
}

// One malformed entry fails the whole listing, so a caller gets a complete list or an error. Names
// ["/a", "/b/a"] with Status "Up 2 hours" become the line "a|Up 2 hours"; an empty array is a
// success with empty text.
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
      // The leading slash has to go before the alias test below, or every ordinary name such as
      // "/a" would count as an alias.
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
                                     kMaxAnswerBytes);
  if (!response.ok()) return response.error();
  if (response->status != 200) {
    return Error("engine container list: HTTP " + std::to_string(response->status));
  }
  return ContainerListingFromJson(response->body);
}

Result<std::string> ReadLocalEngineContainerListing(const Context& ctx) {
  return ReadEngineContainerListing(ctx, EngineSocketPathFor(std::getenv("DOCKER_HOST"), std::getenv("DOCKER_CONTEXT")),
                                    std::chrono::seconds(2));
}

}  // namespace varo
