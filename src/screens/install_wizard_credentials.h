// The wizard's credential pieces: the credential-file picker's settings and
// start directory, the background check of a chosen file, the public-site
// credential's temporary file, and the timer that clears the picker's
// error line.
#pragma once

#include <chrono>
#include <string>

#include "core/error.h"
#include "core/models.h"
#include "tui/cmd.h"
#include "tui/widgets/file_picker.h"

namespace varo {
class VAROManager;
}

namespace varo::screens {

// Result of checking a file chosen in the picker.
struct fileValidatedMsg {
  std::string path;
  std::string err;  // coded failure text; empty when the file is usable
};

// The picker for credential files: ".bin" only, no hidden files, 10 rows.
tui::FilePickerOptions CredentialPickerOptions(std::string directory);

// Where the picker starts: the Downloads folder (else the home) of the
// user who ran sudo, else of $HOME, else "/".
std::string defaultPickerDir();

// Delivers clearErrorMsg after `d`.
tui::Cmd clearErrorAfter(std::chrono::milliseconds d);

// Checks a chosen credential file (size, type, decryption and device
// binding) on a background task.
tui::Cmd validateChosenFile(std::string path, AuthMethod method);

// Writes the compiled-in public master key to a new file in the system's
// temporary directory, created exclusively with mode 0600 and named
// "varo-public-masterKey-*.bin". Returns its path.
Result<std::string> writePublicCredential();

// Writes `bytes` to a new file made from `pattern` ("prefix-*suffix") in the
// system's temporary directory, created exclusively with mode 0600; a
// failed write removes the file.
Result<std::string> writeTemporaryCredential(std::string_view pattern, std::string_view bytes);

}  // namespace varo::screens
