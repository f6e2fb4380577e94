/*
 * Tracks which of the two node directories, res and data, an install created, and deletes an
 * install by that record. MissingNodeDirs has to run before the directories are made and
 * RecordMadeNodeDirs after, since once they exist nothing else here tells whose they are.
 * RemoveInstallFootprint reads the record first and rewrites it only when the deletions have
 * succeeded, so a removal that stops on an error can run again with the same knowledge.
 */
#include "node/install_footprint.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/file_util.h"
#include "core/install_layout.h"

namespace varo {

namespace {

// The footprint file holds at most the two directory names.
constexpr std::size_t kMaxFootprintBytes = 4096;

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A record that cannot be read counts as empty, so removal then deletes by file name only. Lines
// other than the two directory names are dropped: a damaged record cannot name anything else for
// deletion.
std::vector<std::string> LoadMadeNodeDirs() {
  const InstallLayout& p = Paths();
  std::vector<std::string> made;
  auto data = ReadFile(p.InstallFootprintPath, kMaxFootprintBytes);
  if (!data.ok()) return made;
  std::string_view rest = *data;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    // A last line without a newline ends the loop here; npos + 1 would wrap to 0 and yield the
    // same text forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if ((line == BaseName(p.ResDir) || line == BaseName(p.DataDir)) && !Contains(made, line)) made.push_back(line);
  }
  return made;
}

Error SaveMadeNodeDirs(const std::vector<std::string>& made) {
  const std::string& path = Paths().InstallFootprintPath;
  if (made.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
    return Error();
  }
  std::string text;
  for (const auto& name : made) text += name + "\n";
  return WriteFileWithSync(path, text, 0644);
}

// Deletes the files of `dir` named as in `files` (full paths), and what an
// interrupted durable write of them left behind (".name.tmp..."); a
// directory of such a name is not the node's and stays.
Error RemoveNodeFiles(const std::string& dir, const std::vector<std::string>& files,
                      const std::function<void(const std::string&)>& removed) {
  // Names are collected before anything is deleted, so the directory does not change under the
  // iterator.
  std::vector<std::string> targets;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    for (const auto& file : files) {
      const std::string base = BaseName(file);
      // For a file a.json this takes a.json and .a.json.tmp1 but not a.json.bak, which is why the
      // caller lists the Compose backup itself.
      if (name == base || name.starts_with("." + base + ".tmp")) targets.push_back(dir + "/" + name);
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error("failed to read " + dir + ": " + ErrnoText(ec.value()));
  }
  std::sort(targets.begin(), targets.end());
  for (const auto& path : targets) {
    // A symbolic link goes even when it points to a directory: unlink deletes the link and leaves
    // its target.
    if (IsDirectory(path) && !std::filesystem::is_symlink(path, ec)) continue;
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT) continue;
      return SystemError("remove", path, errno).Wrap("failed to remove " + path);
    }
    removed(path);
  }
  return Error();
}

// Deletes `dir` when it is empty; one that is not, or that something is
// mounted on, stays.
Error RemoveEmptyDir(const std::string& dir, const std::function<void(const std::string&)>& removed) {
  // rmdir itself refuses a directory with entries, so there is no separate check that a file
  // appearing in between could outdate.
  if (::rmdir(dir.c_str()) == 0) {
    removed(dir);
    return Error();
  }
  if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == EBUSY) return Error();
  return SystemError("remove", dir, errno).Wrap("failed to remove " + dir);
}

}  // namespace

bool IsProductRoot() { return Paths().InstallRoot == Paths().ProductRoot; }

std::vector<std::string> MissingNodeDirs() {
  std::vector<std::string> missing;
  if (IsProductRoot()) return missing;
  for (const std::string* dir : {&Paths().ResDir, &Paths().DataDir}) {
    if (!PathExists(*dir)) missing.push_back(BaseName(*dir));
  }
  return missing;
}

Error RecordMadeNodeDirs(const std::vector<std::string>& made) {
  if (IsProductRoot() || made.empty()) return Error();
  // With res recorded earlier and data made now, the file then names both; saving `made` alone
  // would lose res.
  std::vector<std::string> all = LoadMadeNodeDirs();
  for (const auto& name : made) {
    if (!Contains(all, name)) all.push_back(name);
  }
  return SaveMadeNodeDirs(all);
}

Error RemoveInstallFootprint(bool removeData, const std::function<void(const std::string&)>& removed) {
  const InstallLayout& p = Paths();
  const std::vector<std::string> made = LoadMadeNodeDirs();
  const std::vector<std::string> rootFiles = {p.ComposeFilePath,          p.ComposeFilePath + ".bak",
                                              p.EnvFilePath,              p.InstallationMetadataPath,
                                              p.LastInstallErrorPath,     p.ImagesTarballPath};
  if (Error e = RemoveNodeFiles(p.InstallRoot, rootFiles, removed)) return e;

  const struct {
    const std::string& dir;
    std::vector<std::string> files;
    bool remove;
  } dirs[] = {
      {p.ResDir, {p.MasterKeyPath, p.AuthInfoPath, p.ActivatorConfigPath, p.BoardFilePath}, true},
      {p.DataDir, {p.DatabasePath, p.ProvisionStatePath}, removeData},
  };
  std::vector<std::string> kept;
  for (const auto& d : dirs) {
    const bool ours = Contains(made, BaseName(d.dir));
    if (!d.remove) {
      // Stays recorded so that a later removal with removeData can still delete it whole.
      if (ours) kept.push_back(BaseName(d.dir));
      continue;
    }
    if (!ours) {
      if (Error e = RemoveNodeFiles(d.dir, d.files, removed)) return e;
      if (Error e = RemoveEmptyDir(d.dir, removed)) return e;
      continue;
    }
    std::error_code ec;
    const auto count = std::filesystem::remove_all(d.dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      return Error("failed to remove " + d.dir + ": unlinkat " + d.dir + ": " + ErrnoText(ec.value()));
    }
    if (count > 0) removed(d.dir);
  }
  // Looked up before the save, which deletes the file when nothing is kept.
  const bool hadFootprint = PathExists(p.InstallFootprintPath);
  if (Error e = SaveMadeNodeDirs(kept)) return e.Wrap("failed to update " + p.InstallFootprintPath);
  if (hadFootprint && kept.empty()) removed(p.InstallFootprintPath);
  // Comes last because the footprint file, while it exists, keeps the root from being empty.
  return RemoveEmptyDir(p.InstallRoot, removed);
}

}  // namespace varo
