// Diagnostics of background work: "Warning: " lines and, in debug mode,
// Docker's echoed error lines. They go to standard error, except while the
// full-screen UI owns the terminal: text written there would land inside
// the screen. Meanwhile they go to a private log file instead.
#pragma once

#include <string>
#include <string_view>

namespace varo {

// Name of the diagnostics log in its folder.
inline constexpr std::string_view kDiagnosticsLogName = "varo-node-activator.log";

// Writes one diagnostic text (whole lines). Safe from any thread.
void WriteDiagnostic(std::string_view text);

// While alive, diagnostics go to `<dir>/varo-node-activator.log`, appended,
// instead of standard error. The folder is created (0755) when missing; it
// must be a directory of this user that nobody else can write, and the log
// is opened without following a link, as a regular file of this user with
// mode 0600 and one name. The file is opened at the first diagnostic only.
// When it cannot be used the text is kept in memory (up to 64 KiB) and goes
// to standard error when the redirection ends, so nothing is lost and
// nothing reaches the screen.
class DiagnosticsToFile {
 public:
  explicit DiagnosticsToFile(std::string dir);
  ~DiagnosticsToFile();
  DiagnosticsToFile(const DiagnosticsToFile&) = delete;
  DiagnosticsToFile& operator=(const DiagnosticsToFile&) = delete;

  // Sends diagnostics to standard error again (the destructor does it too)
  // and writes what was kept in memory there. Returns the log's path when
  // something was written to it, else empty text.
  std::string End();

 private:
  bool active_ = true;
};

}  // namespace varo
