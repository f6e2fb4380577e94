#include "content/compose.h"

#include <sys/stat.h>

#include <cerrno>

#include "content/embedded.h"
#include "core/file_util.h"

namespace varo {

Error CreateDockerComposeFile(const std::string& compose_path, const std::string& env_path) {
  if (Error err = MkdirAll(DirName(compose_path), 0755)) {
    return err.Wrap("failed to create directory");
  }
  if (Error err = WriteFileWithSync(compose_path, content::ComposeTemplate(), 0644)) {
    return err.Wrap("failed to write docker-compose file");
  }
  return WriteDockerEnvFile(env_path);
}

Error WriteDockerEnvFile(const std::string& env_path) {
  struct stat st;
  if (::stat(env_path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) {
    return SystemError("stat", env_path, errno).Wrap("failed to stat " + env_path);
  }
  if (Error err = MkdirAll(DirName(env_path), 0755)) {
    return err.Wrap("failed to create directory for " + env_path);
  }
  if (Error err = WriteFileWithSync(env_path, content::EnvFileContent(), 0644)) {
    return err.Wrap("failed to write " + env_path);
  }
  return {};
}

}  // namespace varo
