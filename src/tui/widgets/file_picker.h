// A file browser showing one directory at a time.
//
// The listing is read by a background command (Init, and every directory
// change) and arrives as a FilePickerListingMsg; until then the directory
// shows as empty. Directories come first, then files, each sorted by name;
// hidden entries (names starting with ".") are left out unless shown on
// purpose. Files whose names end in none of the allowed suffixes are listed,
// greyed, but cannot be chosen; directories are opened, never chosen.
//
// Keys: "up"/"k", "down"/"j" move; "pgup"/"K", "pgdown"/"J" move a page;
// "home"/"g", "end"/"G" go to the first and last entry; "left"/"h"/
// "backspace" go to the parent directory; "right"/"l"/"enter" open the
// highlighted directory; "enter" on a file chooses it. After each Update,
// SelectedFile or DisallowedFile tells whether that message chose an
// allowed file or a file of another type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "core/error.h"
#include "tui/cmd.h"
#include "tui/msg.h"
#include "tui/style.h"

namespace varo::tui {

struct FileEntry {
  std::string name;
  bool is_dir = false;  // a directory, or a link to one
  bool is_symlink = false;
  mode_t mode = 0;  // permission bits and type of the entry itself
  int64_t size = 0;
};

// One directory's listing, read in the background for the picker `id`.
struct FilePickerListingMsg {
  int id = 0;
  std::string directory;
  std::vector<FileEntry> entries;
  Error error;  // the directory could not be read
};

struct FilePickerOptions {
  std::string directory = ".";
  std::vector<std::string> allowed_suffixes;  // empty: every file may be chosen
  bool show_hidden = false;
  int height = 10;  // visible rows
};

struct FilePickerStyles {
  Style cursor = Style().Foreground(Color::Hex("#d75fd7"));
  Style selected = Style().Foreground(Color::Hex("#d75fd7")).Bold();
  Style directory = Style().Foreground(Color::Hex("#5f87ff"));
  Style file;
  Style disabled = Style().Foreground(Color::Hex("#626262"));
  Style details = Style().Foreground(Color::Hex("#808080"));
  Style empty = Style().Foreground(Color::Hex("#808080"));
};

class FilePicker {
 public:
  // A picker with a new identity.
  explicit FilePicker(FilePickerOptions options);
  // A picker that keeps an earlier picker's identity, so listings that
  // picker asked for are accepted by this one.
  FilePicker(FilePickerOptions options, int id);

  int id() const { return id_; }
  const std::string& current_directory() const { return dir_; }
  int height() const { return options_.height; }

  FilePickerStyles styles;

  // Reads the current directory.
  Cmd Init() const;

  // Keys, and listings for this picker's current directory (others are
  // dropped). Returns the listing command after a directory change.
  Cmd Update(const Msg& msg);

  // The path chosen by the last message, when it chose an allowed file.
  const std::optional<std::string>& SelectedFile() const { return selected_file_; }
  // The path of a file of another type that the last message tried to choose.
  const std::optional<std::string>& DisallowedFile() const { return disallowed_file_; }

  // The current directory's entries as listed, and the highlighted one.
  const std::vector<FileEntry>& entries() const { return entries_; }
  int cursor() const { return selected_; }
  // Whether the current directory's listing has arrived.
  bool listed() const { return listed_; }

  // The error of the last listing of the current directory, if it failed.
  const Error& listing_error() const { return listing_error_; }

  // The visible rows of the listing, padded to the height.
  std::string View() const;

  // Whether a file name ends in one of the allowed suffixes.
  bool IsAllowed(const std::string& name) const;

 private:
  Cmd ChangeDirectory(std::string dir, std::string select_after);
  void MoveTo(int index);

  FilePickerOptions options_;
  int id_;
  std::string dir_;
  std::vector<FileEntry> entries_;
  bool listed_ = false;
  Error listing_error_;
  int selected_ = 0;
  int top_ = 0;                       // first visible row
  std::string select_after_listing_;  // entry to highlight when the listing arrives
  std::optional<std::string> selected_file_;
  std::optional<std::string> disallowed_file_;
};

// Reads a directory the way the picker lists it (synchronously).
FilePickerListingMsg ReadDirectoryListing(int id, const std::string& directory, bool show_hidden);

}  // namespace varo::tui
