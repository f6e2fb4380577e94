// The credential-file picker shared by the screens that ask for a file: its
// settings, where it starts, and drawing it without ever failing the screen.
#pragma once

#include <string>

#include "tui/plain_page.h"
#include "tui/widgets/file_picker.h"

namespace varo::screens {

// The picker for credential files: ".bin" only, no hidden files, 10 rows.
tui::FilePickerOptions CredentialPickerOptions(std::string directory);

// Where the picker starts: the Downloads folder (else the home) of the
// user who ran sudo, else of $HOME, else "/".
std::string defaultPickerDir();

// The picker's view; when its directory cannot be read or drawing it fails,
// a short explanation and the way back instead.
std::string safeFilePickerView(const tui::FilePicker& picker);

// The picker on a plain page: its folder (and why it cannot be read) in the
// body, the parent folder and every entry as choices (a folder opens, an
// allowed file is chosen, another file is refused as in the full screen).
void addFilePickerPlain(const tui::FilePicker& picker, tui::PlainPage& page);

}  // namespace varo::screens
