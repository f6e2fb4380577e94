/*
 * Browses one directory: a background command reads it, and keys move the highlight, change
 * directory or choose a path. Init wraps ReadDirectoryListing in a command, whose message comes
 * back through Update and is taken only if its id and directory still match the picker's. A
 * directory change drops the old entries at once and hands a new command to the caller, who has to
 * run it or the list stays empty. MoveTo keeps highlight and scroll position within the entries,
 * and View only reads that state.
 */
#include "tui/widgets/file_picker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/file_util.h"
#include "tui/plain_page.h"
#include "tui/safe_text.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Atomic, so pickers built on different threads still get distinct ids.
std::atomic<int> g_next_id{1};

std::string JoinPath(const std::string& dir, const std::string& name) {
  std::string path;
  path.reserve(dir.size() + name.size() + 1);
  if (dir != "/") path += dir;
  path += '/';
  path += name;
  return path;
}

// An absolute path without trailing slashes, so that going to the parent is
// a matter of dropping the last element.
std::string AbsoluteDirectory(std::string dir) {
  if (dir.empty()) dir.assign(1, '.');
  if (dir.front() != '/') {
    char buf[4096];
    if (getcwd(buf, sizeof buf) != nullptr) dir = JoinPath(buf, dir);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string Permissions(const FileEntry& e) {
  std::string s;
  s += S_ISDIR(e.mode) ? 'd' : S_ISLNK(e.mode) ? 'l' : '-';
  const char* rwx = "rwxrwxrwx";
  // 0400 >> i tests the nine bits from owner read down to others' execute, so a directory with
  // mode 0755 gives "drwxr-xr-x".
  for (int i = 0; i < 9; ++i) s += (e.mode & (0400 >> i)) ? rwx[i] : '-';
  return s;
}

std::string HumanSize(int64_t size) {
  static constexpr const char* kUnits[] = {"B", "K", "M", "G", "T"};
  double v = static_cast<double>(size);
  size_t unit = 0;
  // Stops at the last unit, so huge sizes stay in T. 1536 is divided once and gives "1.5K", while
  // 1023 stays "1023B".
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return unit == 0 ? fmt::format("{}B", size) : fmt::format("{:.1f}{}", v, kUnits[unit]);
}

}  // namespace

FilePickerListingMsg ReadDirectoryListing(int id, const std::string& directory, bool show_hidden) {
  FilePickerListingMsg msg;
  msg.id = id;
  msg.directory = directory;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) {
    msg.error = SystemError("open", directory, errno);
    return msg;
  }
  while (const dirent* d = readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (!show_hidden && name.front() == '.') continue;
    FileEntry e;
    e.name = name;
    struct stat st {};
    // Looked up relative to the open directory and without following links, so mode and size
    // describe the link itself.
    if (fstatat(dirfd(dir.get()), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.is_dir = S_ISDIR(st.st_mode);
    if (S_ISLNK(st.st_mode)) {
      e.is_symlink = true;
      struct stat target {};
      // The second lookup follows the link. A dangling link fails here and so counts as a file.
      e.is_dir = fstatat(dirfd(dir.get()), d->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    msg.entries.push_back(std::move(e));
  }
  std::sort(msg.entries.begin(), msg.entries.end(), [](const FileEntry& a, const FileEntry& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
  });
  return msg;
}

FilePicker::FilePicker(FilePickerOptions options) : FilePicker(std::move(options), g_next_id++) {}

// dir_ is built from options_, as the parameter has been moved from by then, so options_ has to
// stay declared before dir_ in the class.
FilePicker::FilePicker(FilePickerOptions options, int id)
    : options_(std::move(options)), id_(id), dir_(AbsoluteDirectory(options_.directory)) {
  options_.height = std::max(options_.height, 1);
}

Cmd FilePicker::Init() const {
  // Captures copies, not the picker, so the command does not depend on the picker staying
  // unchanged or alive.
  return Cmd(
      [id = id_, dir = dir_, hidden = options_.show_hidden]() -> Msg { return ReadDirectoryListing(id, dir, hidden); });
}

bool FilePicker::IsAllowed(const std::string& name) const {
  if (options_.allowed_suffixes.empty()) return true;
  return std::any_of(options_.allowed_suffixes.begin(), options_.allowed_suffixes.end(),
                     [&](const std::string& suffix) { return name.ends_with(suffix); });
}

// select_after names the entry to highlight once the new listing is in; empty means the first.
// dir_ has to be set before Init, which copies it into the command.
Cmd FilePicker::ChangeDirectory(std::string dir, std::string select_after) {
  dir_ = std::move(dir);
  entries_.clear();
  listed_ = false;
  listing_error_ = Error();
  selected_ = 0;
  top_ = 0;
  select_after_listing_ = std::move(select_after);
  return Init();
}

void FilePicker::MoveTo(int index) {
  const int count = static_cast<int>(entries_.size());
  selected_ = count == 0 ? 0 : std::clamp(index, 0, count - 1);
  const int height = options_.height;
  if (selected_ < top_) top_ = selected_;
  // With 10 rows and top_ at 0, moving to entry 12 sets top_ to 3, so entries 3 to 12 show.
  if (selected_ >= top_ + height) top_ = selected_ - height + 1;
  // Keeps the last page full when the list got shorter, and gives 0 when all entries fit.
  top_ = std::clamp(top_, 0, std::max(count - height, 0));
}

Cmd FilePicker::Update(const Msg& msg) {
  // A choice lasts for one message: the caller has to read it before the next Update.
  selected_file_.reset();
  disallowed_file_.reset();

  if (const auto* listing = msg.As<FilePickerListingMsg>()) {
    // A slow listing of a directory already left arrives here late and would otherwise replace the
    // current entries.
    if (listing->id != id_ || listing->directory != dir_) return {};
    entries_ = listing->entries;
    listed_ = true;
    listing_error_ = listing->error;
    int index = selected_;
    if (!select_after_listing_.empty()) {
      const auto it = std::find_if(entries_.begin(), entries_.end(),
                                   [&](const FileEntry& e) { return e.name == select_after_listing_; });
      // If the name is not listed, for example because it is hidden, index keeps its value and
      // MoveTo clamps it.
      if (it != entries_.end()) index = static_cast<int>(it - entries_.begin());
      select_after_listing_.clear();
    }
    top_ = 0;
    MoveTo(index);
    return {};
  }

  const auto* key = msg.As<KeyMsg>();
  if (key == nullptr) return {};
  const std::string& k = key->key;
  const int height = options_.height;
  if (k == "up" || k == "k") {
    MoveTo(selected_ - 1);
  } else if (k == "down" || k == "j") {
    MoveTo(selected_ + 1);
  } else if (k == "pgup" || k == "K") {
    MoveTo(selected_ - height);
  } else if (k == "pgdown" || k == "J") {
    MoveTo(selected_ + height);
  } else if (k == "home" || k == "g") {
    MoveTo(0);
  } else if (k == "end" || k == "G") {
    MoveTo(static_cast<int>(entries_.size()) - 1);
  } else if (k == "left" || k == "h" || k == "backspace") {
    if (dir_ == "/") return {};
    return ChangeDirectory(DirName(dir_), BaseName(dir_));
  } else if (k == "right" || k == "l" || k == "enter") {
    if (entries_.empty()) return {};
    const FileEntry& e = entries_[static_cast<size_t>(selected_)];
    // Built before ChangeDirectory, which clears entries_ and leaves e dangling.
    const std::string path = JoinPath(dir_, e.name);
    if (e.is_dir) return ChangeDirectory(path, "");
    if (k != "enter") return {};
    if (IsAllowed(e.name)) {
      selected_file_ = path;
    } else {
      disallowed_file_ = path;
    }
  }
  return {};
}

std::string FilePicker::View() const {
  std::string out;
  int rows = 0;
  if (!listing_error_.ok()) {
    out += styles.empty.Render(SafeLine(listing_error_.message()));
    rows = 1;
  } else if (entries_.empty()) {
    out += styles.empty.Render("No files found.");
    rows = 1;
  } else {
    const int end = std::min(top_ + options_.height, static_cast<int>(entries_.size()));
    for (int i = top_; i < end; ++i) {
      const FileEntry& e = entries_[static_cast<size_t>(i)];
      const bool highlighted = i == selected_;
      if (rows > 0) out += '\n';
      ++rows;
      out += highlighted ? std::string(kFocusMark) + styles.cursor.Render("> ") : "  ";
      out += styles.details.Render(fmt::format("{} {:>7}", Permissions(e), HumanSize(e.size)));
      out += ' ';
      // Names are shown as text: control characters in a file name would
      // otherwise reach the terminal.
      const std::string name = SafeLine(e.is_dir ? e.name + "/" : e.name);
      const Style& style = highlighted         ? styles.selected
                           : e.is_dir          ? styles.directory
                           : IsAllowed(e.name) ? styles.file
                                               : styles.disabled;
      out += style.Render(name);
    }
  }
  // Rows are separated, not ended, by newlines: 3 entries at height 10 give 2 newlines above and 7
  // here, so 10 lines in all.
  for (; rows < options_.height; ++rows) out += '\n';
  return out;
}

}  // namespace varo::tui
