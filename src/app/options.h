// Command-line options. Options take one or two leading dashes; a text
// option takes its value after "=" or from the next argument; an on/off
// option may be written "-v=true". Parsing stops at the first argument that
// is not an option (or after "--"); the rest is ignored.
#pragma once

#include <string>
#include <vector>

namespace varo {

struct Options {
  bool version = false;
  bool v = false;
  std::string installConfig;
  bool status = false;        // print the node's state and exit
  bool json = false;          // with -status, -check or an operation: one JSON object
  bool check = false;         // offline self-check
  std::string supportBundle;  // write a support bundle to this file
  std::string metrics;        // write the node's state as Prometheus metrics here ("-": standard output)
  std::string actor;          // with a changing operation: the operations journal's label for the caller
  bool ascii = false;         // draw the screens with ASCII only
  bool plain = false;         // the screens as lines of text, answered a line at a time
  // Headless operations: at most one of these four, alone or with
  // -install-config's companions below.
  std::string updateCredentials;  // credential file (JSON naming it) to rotate to
  bool restart = false;
  bool remove = false;
  bool purge = false;    // with -remove: the data goes too
  bool dryRun = false;   // decide and report, change nothing
  bool recover = false;  // roll back a cut-off credential update (the boot unit's command)
  int waitSeconds = 0;   // how long a changing operation waits for the lock
  // -make-kit: write the offline install kit to this file, signed with the
  // PEM key -sign-key names, carrying the .deb -kit-deb names.
  std::string makeKit;
  std::string signKey;
  std::string kitDeb;

  // True when an operation that changes the node was asked for (-recover,
  // which also takes -json, -dry-run and -wait, runs on its own).
  bool HeadlessOperation() const { return !installConfig.empty() || !updateCredentials.empty() || restart || remove; }
};

struct ParseOutcome {
  enum class Kind { kRun, kHelp, kError } kind = Kind::kRun;
  Options options;
  std::string message;  // the problem, for kError
};

// `args` excludes the program name.
ParseOutcome ParseOptions(const std::vector<std::string>& args);

// The option list, for -h and parse errors.
std::string OptionsUsage(const std::string& program);

}  // namespace varo
