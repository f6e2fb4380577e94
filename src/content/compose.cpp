/*
 * Produces the Compose file for an install root and puts it on disk with the .env file.
 * CreateDockerComposeFile renders the text first, so a refused root fails before anything is
 * written, then replaces the Compose file and hands over to WriteDockerEnvFile, which leaves an
 * existing file alone. Rendering swaps whole mount lines built by MountItem, so the template must
 * hold them in exactly that form.
 */
#include "content/compose.h"

#include <sys/stat.h>

#include <cerrno>

#include "content/embedded.h"
#include "core/file_util.h"

namespace varo {

namespace {

// One YAML list item naming a bind mount. Plain when the text needs no
// quoting, else a double-quoted scalar; "$" is doubled either way so that
// Compose does not read it as a variable.
std::string MountItem(const std::string& host, const std::string& target) {
  std::string item;
  bool plain = true;
  for (char c : host + ":" + target) {
    if (c == '$') item += '$';
    // A character escaped here is outside the safe set below, so it also forces the quotes that
    // give the backslash its meaning.
    if (c == '"' || c == '\\') item += '\\';
    item += c;
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("/._-+:@").find(c) != std::string_view::npos;
    plain = plain && safe;
  }
  return "      - " + (plain ? item : "\"" + item + "\"") + "\n";
}

}  // namespace

Result<std::string> RenderComposeFile(const std::string& install_root) {
  std::string text(content::ComposeTemplate());
  if (install_root == kDefaultInstallRoot) return text;
  if (Error err = CheckInstallRoot(install_root)) return err;
  const std::string inside = kDefaultInstallRoot;
  for (const char* dir : {"/res", "/data"}) {
    const std::string item = MountItem(inside + dir, inside + dir);
    // The item carries its indent and line end, so a template line with a suffix such as :ro does
    // not match.
    const auto pos = text.find(item);
    if (pos == std::string::npos) return Error("the Compose template does not mount " + inside + dir);
    text.replace(pos, item.size(), MountItem(install_root + dir, inside + dir));
  }
  return text;
}

Error CreateDockerComposeFile(const std::string& compose_path, const std::string& env_path,
                              const std::string& install_root) {
  auto text = RenderComposeFile(install_root);
  if (!text.ok()) return text.error();
  if (Error err = MkdirAll(DirName(compose_path), 0755)) {
    return err.Wrap("failed to create directory");
  }
  if (Error err = WriteFileWithSync(compose_path, *text, 0644)) {
    return err.Wrap("failed to write docker-compose file");
  }
  return WriteDockerEnvFile(env_path);
}

Error WriteDockerEnvFile(const std::string& env_path) {
  struct stat st;
  if (::stat(env_path.c_str(), &st) == 0) return {};
  // Only a missing file leads to a write. Another stat failure is returned, since the file may
  // exist and must not be replaced.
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
