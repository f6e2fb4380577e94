#include "content/rootfs.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>

#include "content/embedded.h"
#include "core/file_util.h"
#include "core/json_util.h"

namespace varo {

namespace {

// The payload tree rebuilt from the embedded file paths. std::map keeps each
// directory's entries in byte order of their names.
struct TreeNode {
  std::map<std::string, std::unique_ptr<TreeNode>> children;
  const content::EmbeddedFile* file = nullptr;  // set for files only
};

TreeNode BuildTree() {
  TreeNode root;
  for (const content::EmbeddedFile& f : content::RootFSFiles()) {
    TreeNode* node = &root;
    std::string_view rest = f.path.substr(std::string_view("rootfs/").size());
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      auto& child = node->children[name];
      if (!child) child = std::make_unique<TreeNode>();
      node = child.get();
    }
    node->file = &f;
  }
  return root;
}

// True when `path` is `dir` or lies below it.
bool IsWithin(std::string_view path, std::string_view dir) {
  return path.starts_with(dir) && (path.size() == dir.size() || path[dir.size()] == '/');
}

// Scripts and desktop launchers must be executable; everything else is data.
mode_t FileMode(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : AsciiLower(name.substr(dot));
  return ext == ".sh" || ext == ".desktop" ? 0755 : 0644;
}

class Installer {
 public:
  Installer(std::string root, std::string install_root, const ProgressFunc& progress)
      : root_(std::move(root)), install_root_(std::move(install_root)), progress_(progress) {}

  Error Walk(const TreeNode& dir, const std::string& rel) {
    for (const auto& [name, child] : dir.children) {
      const std::string child_rel = rel + "/" + name;
      const std::string target = root_ + child_rel;
      if (child->file) {
        if (Error err = InstallFile(*child->file, name, target)) return err;
        continue;
      }
      if (Error err = MkdirAll(target, 0755)) {
        return err.Wrap(fmt::format("failed to create directory {}", target));
      }
      Report("Created directory: " + target);
      if (Error err = Walk(*child, child_rel)) return err;
    }
    return {};
  }

  // Flushes each directory that files were renamed into, once, after the
  // walk (also when it stopped early).
  void FlushDirectories() {
    for (const std::string& dir : written_dirs_) SyncDirectory(dir);
  }

 private:
  Error InstallFile(const content::EmbeddedFile& file, const std::string& name, const std::string& target) {
    const std::string parent = DirName(target);
    if (Error err = MkdirAll(parent, 0755)) {
      return err.Wrap(fmt::format("failed to create parent directory {}", parent));
    }
    // Host files (/etc, /usr/share) are replaced where a link of the
    // administrator's points; under the install root, whose directories the
    // node's containers may write, a link is replaced itself.
    const WriteOptions options{.pending_dirs = &written_dirs_, .follow_link = !IsWithin(target, install_root_)};
    if (Error err = WriteFileWithSync(target, file.data, FileMode(name), options)) {
      return err.Wrap(fmt::format("failed to write file {}", target));
    }
    Report("Installed: " + target);
    return {};
  }

  void Report(const std::string& line) {
    if (progress_) progress_(line);
  }

  std::string root_;  // without trailing "/": "" stands for the host's "/"
  std::string install_root_;
  const ProgressFunc& progress_;
  std::set<std::string> written_dirs_;
};

}  // namespace

Error InstallRootFS(const std::string& target_root, const std::string& install_root, const ProgressFunc& progress) {
  std::string root = target_root;
  while (!root.empty() && root.back() == '/') root.pop_back();
  static const TreeNode tree = BuildTree();
  Installer installer(std::move(root), install_root, progress);
  Error err = installer.Walk(tree, "");
  installer.FlushDirectories();
  if (err) return err.Wrap("failed to install rootfs");
  return {};
}

}  // namespace varo
