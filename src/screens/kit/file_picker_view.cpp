#include "screens/kit/file_picker_view.h"

#include <pwd.h>

#include <cstdlib>
#include <exception>
#include <vector>

#include "core/file_util.h"

#include "screens/kit/styles.h"

namespace varo::screens {
namespace {

// The home's Downloads folder, else the home itself, else nothing.
std::string Candidate(const std::string& home) {
  // An empty home would otherwise turn into "/Downloads" at the root.
  if (home.empty()) return "";
  const std::string downloads = home + "/Downloads";
  if (IsDirectory(downloads)) return downloads;
  if (IsDirectory(home)) return home;
  return "";
}

std::string HomeOf(const std::string& user) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // An unknown user gives a zero result with found left null, so both are tested. An entry too
  // large for the buffer is an error and also gives "".
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return "";
  // pw_dir points into buf, so it is copied into the returned string before buf is freed.
  return found->pw_dir ? found->pw_dir : "";
}

std::string FallbackView() {
  return ErrorTextStyle.Render("Cannot render this directory (a file may have been deleted or is unreadable).") + "\n" +
         SubtitleStyle.Render("Press Backspace or h to go back.");
}

}  // namespace

tui::FilePickerOptions CredentialPickerOptions(std::string directory) {
  tui::FilePickerOptions o;
  o.directory = std::move(directory);
  o.allowed_suffixes = {".bin"};
  o.show_hidden = false;
  o.height = 10;
  return o;
}

std::string defaultPickerDir() {
  // Under sudo, HOME may be root's, so the calling user's home is tried first.
  if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo && std::string(sudo) != "root") {
    if (std::string dir = Candidate(HomeOf(sudo)); !dir.empty()) return dir;
  }
  if (const char* home = std::getenv("HOME")) {
    if (std::string dir = Candidate(home); !dir.empty()) return dir;
  }
  return "/";
}

std::string safeFilePickerView(const tui::FilePicker& picker) {
  // A failed listing is caught here without drawing; the try block covers what View itself throws.
  if (!picker.listing_error().ok()) return FallbackView();
  try {
    return picker.View();
  } catch (const std::exception&) {
    return FallbackView();
  }
}

void addFilePickerPlain(const tui::FilePicker& picker, tui::PlainPage& page) {
  page.body.push_back("Folder: " + picker.current_directory());
  if (!picker.listed()) {
    // The listing is read in the background: its choices follow.
    page.body.emplace_back("Reading the folder...");
    page.ask = tui::PlainAsk::kWait;
    return;
  }
  if (!picker.listing_error().ok()) {
    page.body.push_back("Cannot read this folder: " + picker.listing_error().message());
  }
  if (picker.current_directory() != "/") page.choices.push_back({"Parent folder (..)", {"left"}});
  const auto& entries = picker.entries();
  for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
    const tui::FileEntry& e = entries[static_cast<size_t>(i)];
    std::string label = e.name;
    if (e.is_dir) label += "/ (folder)";
    else if (!picker.IsAllowed(e.name)) label += " (not a credential file)";
    page.choices.push_back({std::move(label), tui::MoveKeys(picker.cursor(), i)});
  }
}

}  // namespace varo::screens
