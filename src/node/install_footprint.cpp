#include "node/install_footprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"

namespace varo {

namespace {

// The footprint file holds at most the node's dozen names.
constexpr std::size_t kMaxFootprintBytes = 4096;

using Names = std::vector<std::string>;

bool Contains(const Names& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// `path` relative to the install root; "" for a path outside it.
std::string RelativeName(const InstallLayout& layout, const std::string& path) {
  const std::string prefix = layout.InstallRoot + "/";
  return path.starts_with(prefix) ? path.substr(prefix.size()) : std::string();
}

// The node's directories, then its files in the root and in res, as full
// paths. The staged image archive is the operator's input and not among
// them; the agent's files in data are removed by name only with the data.
Names NodeDirs(const InstallLayout& layout) { return {layout.ResDir, layout.DataDir}; }

Names RootFiles(const InstallLayout& p) {
  return {p.ComposeFilePath, p.ComposeFilePath + ".bak", p.EnvFilePath, p.InstallationMetadataPath,
          p.LastInstallErrorPath};
}

Names ResFiles(const InstallLayout& p) {
  return {p.MasterKeyPath, p.AuthInfoPath, p.ActivatorConfigPath, p.BoardFilePath};
}

Names NodeFiles(const InstallLayout& layout) {
  Names files = RootFiles(layout);
  for (auto& f : ResFiles(layout)) files.push_back(std::move(f));
  return files;
}

// Whether anything, of any type, is at `path` (a link is not followed).
bool Present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The names noted in the footprint file, only those of the node.
Names LoadNoted(const InstallLayout& layout) {
  Names known;
  for (const auto& path : NodeDirs(layout)) known.push_back(RelativeName(layout, path));
  for (const auto& path : NodeFiles(layout)) known.push_back(RelativeName(layout, path));
  Names noted;
  auto data = ReadFile(layout.InstallFootprintPath, kMaxFootprintBytes);
  if (!data.ok()) return noted;
  std::string_view rest = *data;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string line(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (Contains(known, line) && !Contains(noted, line)) noted.push_back(line);
  }
  return noted;
}

// What the footprint says the install made, with the files of an install
// from before it named files (see the header).
Names LoadMade(const InstallLayout& layout) {
  Names made = LoadNoted(layout);
  const bool namesFiles = std::any_of(made.begin(), made.end(), [&layout](const std::string& name) {
    return name != RelativeName(layout, layout.ResDir) && name != RelativeName(layout, layout.DataDir);
  });
  if (namesFiles || LoadInstallRecord(layout) != layout.InstallRoot) return made;
  for (const auto& path : NodeFiles(layout)) {
    if (path == layout.EnvFilePath || path == layout.ComposeFilePath + ".bak") continue;
    if (Present(path)) made.push_back(RelativeName(layout, path));
  }
  return made;
}

Error SaveMade(const InstallLayout& layout, const Names& made) {
  const std::string& path = layout.InstallFootprintPath;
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
Error RemoveNodeFiles(const std::string& dir, const Names& files,
                      const std::function<void(const std::string&)>& removed) {
  std::vector<std::string> targets;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    for (const auto& file : files) {
      const std::string base = BaseName(file);
      if (name == base || name.starts_with("." + base + ".tmp")) targets.push_back(dir + "/" + name);
    }
  }
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Error("failed to read " + dir + ": " + ErrnoText(ec.value()));
  }
  std::sort(targets.begin(), targets.end());
  for (const auto& path : targets) {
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

// The files of `files` that the install made.
Names MadeOf(const InstallLayout& layout, const Names& files, const Names& made) {
  Names out;
  for (const auto& f : files) {
    if (Contains(made, RelativeName(layout, f))) out.push_back(f);
  }
  return out;
}

}  // namespace

bool IsProductRoot(const InstallLayout& layout) { return layout.InstallRoot == layout.ProductRoot; }

namespace {

Error CheckInTheWay(const InstallLayout& layout, const Names& paths) {
  if (IsProductRoot(layout)) return Error();
  const Names made = LoadMade(layout);
  for (const auto& path : paths) {
    if (Present(path) && !Contains(made, RelativeName(layout, path))) return CodedError("E3014", path);
  }
  return Error();
}

}  // namespace

Error CheckNodeFilesInTheWay(const InstallLayout& layout) {
  Names files = NodeFiles(layout);
  // An operator's .env is the node's settings: used and kept.
  files.erase(std::remove(files.begin(), files.end(), layout.EnvFilePath), files.end());
  return CheckInTheWay(layout, files);
}

Error CheckComposeFilesInTheWay(const InstallLayout& layout) {
  return CheckInTheWay(layout, {layout.ComposeFilePath, layout.ComposeFilePath + ".bak"});
}

std::vector<std::string> UnclaimedNodeNames(const InstallLayout& layout) {
  Names missing;
  if (IsProductRoot(layout)) return missing;
  for (const auto& path : NodeDirs(layout)) {
    if (!Present(path)) missing.push_back(RelativeName(layout, path));
  }
  for (const auto& path : NodeFiles(layout)) {
    if (!Present(path)) missing.push_back(RelativeName(layout, path));
  }
  return missing;
}

Error ClaimNodeNames(const InstallLayout& layout, const std::vector<std::string>& names) {
  if (IsProductRoot(layout)) return Error();
  const Names noted = LoadNoted(layout);
  Names all = LoadMade(layout);
  for (const auto& name : names) {
    if (!Contains(all, name)) all.push_back(name);
  }
  if (all == noted) return Error();
  return SaveMade(layout, all);
}

bool MayChangeNodeFile(const InstallLayout& layout, const std::string& path) {
  if (IsProductRoot(layout) || !Present(path)) return true;
  return Contains(LoadMade(layout), RelativeName(layout, path));
}

Error RemoveInstallFootprint(const InstallLayout& p, bool removeData,
                             const std::function<void(const std::string&)>& removed) {
  const InstallLayout& layout = p;
  const Names made = LoadMade(layout);
  if (Error e = RemoveNodeFiles(p.InstallRoot, MadeOf(layout, RootFiles(layout), made), removed)) return e;

  const struct {
    const std::string& dir;
    Names files;
    bool remove;
  } dirs[] = {
      {p.ResDir, MadeOf(layout, ResFiles(layout), made), true},
      // The agent's own files: the operator asked for the data to go.
      {p.DataDir, {p.DatabasePath, p.ProvisionStatePath}, removeData},
  };
  Names kept;
  for (const auto& d : dirs) {
    const bool ours = Contains(made, RelativeName(layout, d.dir));
    if (!d.remove) {
      if (ours) kept.push_back(RelativeName(layout, d.dir));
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
  const bool hadFootprint = PathExists(p.InstallFootprintPath);
  if (Error e = SaveMade(layout, kept)) return e.Wrap("failed to update " + p.InstallFootprintPath);
  if (hadFootprint && kept.empty()) removed(p.InstallFootprintPath);
  return RemoveEmptyDir(p.InstallRoot, removed);
}

}  // namespace varo
