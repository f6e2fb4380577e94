// Prints whether libcurl is mapped into this process after building the
// cloud clients ("constructed: 0|1") and after their first request
// ("requested: 0|1"). The program links the whole varo library like the
// product does.
#include <cstdio>
#include <cstring>
#include <string>

#include "cloud/core_api_client.h"

namespace {

bool CurlMapped() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return false;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, maps)) found = std::strstr(line, "libcurl") != nullptr;
  std::fclose(maps);
  return found;
}

}  // namespace

int main() {
  varo::cloud::VAROCoreClient client("https://127.0.0.1:1", false);
  auto sso = varo::cloud::SsoClient::NewClient("https://127.0.0.1:1", "", {}, false);
  std::printf("constructed: %d\n", CurlMapped() ? 1 : 0);
  client.AccessToken = std::string(8, 't');
  client.GetOrganizations();
  std::printf("requested: %d\n", CurlMapped() ? 1 : 0);
  return 0;
}
