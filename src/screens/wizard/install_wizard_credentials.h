// The wizard's credential pieces: the background check of a chosen file,
// the public-site credential's temporary file, and the timer that clears
// the picker's error line.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/models.h"
#include "device/system_sources.h"
#include "screens/kit/screen_id.h"
#include "tui/cmd.h"

namespace varo::screens {

// Result of checking a file chosen in the picker: check number `request`
// of screen `screen`, made for the credential kind `method`. A result that
// is not the screen's latest check for its current kind is dropped.
struct fileValidatedMsg {
  ScreenId screen = 0;
  std::uint64_t request = 0;
  AuthMethod method;
  std::string path;
  std::string err;  // coded failure text; empty when the file is usable
};

// Clears the picker's error line number `error` of screen `screen`; a later
// error line stays for its own time.
struct clearErrorMsg {
  ScreenId screen = 0;
  std::uint64_t error = 0;
};

// Delivers clearErrorMsg{screen, error} after `d`.
tui::Cmd clearErrorAfter(std::chrono::milliseconds d, ScreenId screen, std::uint64_t error);

// Checks a chosen credential file (size, type, decryption and binding to
// the device `sources` describe) as `method` on a background task; the
// result carries `screen` and `request`.
tui::Cmd validateChosenFile(ScreenId screen, std::uint64_t request, std::string path, AuthMethod method,
                            SystemSources sources);

// Writes the compiled-in public master key to a new file in the system's
// temporary directory, created exclusively with mode 0600 and named
// "varo-public-masterKey-*.bin". Returns its path.
Result<std::string> writePublicCredential();

// Writes `bytes` to a new file made from `pattern` ("prefix-*suffix") in the
// system's temporary directory, created exclusively with mode 0600; a
// failed write removes the file.
Result<std::string> writeTemporaryCredential(std::string_view pattern, std::string_view bytes);

}  // namespace varo::screens
