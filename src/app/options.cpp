/*
 * Turns the argument list into an Options value, a request for help or an error message.
 * ParseOptions walks the arguments once, maps each name to the field it sets and stores the value
 * there; later settings of the same option replace earlier ones. When the walk ends,
 * CheckCombination judges the set as a whole, so the order of options on the command line does not
 * matter to it. Text options are recognised there by not being empty, so "-metrics=" counts as not
 * given. The wait time is the exception: its text is kept in an optional until the check, which
 * converts it.
 */
#include "app/options.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace varo {

namespace {

// Accepts these exact spellings and no others: "True" is on, while "yes" or "tRUE" gives nullopt,
// which the caller reports as an error.
std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Builds a fresh outcome, so options read before the error are dropped and the caller sees
// defaults beside the message.
ParseOutcome Fail(std::string message) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::kError;
  out.message = std::move(message);
  return out;
}

// The option combinations that make sense: one operation at a time, and
// the companions only with what they modify.
ParseOutcome CheckCombination(ParseOutcome out, const std::optional<std::string>& waitText) {
  // A reference into `out`, which was taken by value: the wait time stored through it at the end
  // is part of what is returned.
  Options& o = out.options;
  // Each condition adds 0 or 1. "-restart -remove" gives 2 and is refused below, "-restart" alone
  // gives 1, and "-status" gives 0, as it is not an operation.
  const int operations = !o.installConfig.empty() + !o.updateCredentials.empty() + o.restart + o.remove + o.recover;
  if (operations > 1) {
    return Fail("choose one of -install-config, -update-credentials, -restart, -remove and -recover");
  }
  const bool operation = operations == 1;
  if (operation && (o.status || o.check || !o.supportBundle.empty())) {
    return Fail("an operation cannot be combined with -status, -check or -support-bundle");
  }
  // Reached with at most one operation, and a kit excludes even that one. -json is not in the
  // list, since the kit command has a JSON form of its own.
  if (!o.makeKit.empty() && (operation || o.status || o.check || !o.supportBundle.empty())) {
    return Fail("-make-kit cannot be combined with an operation, -status, -check or -support-bundle");
  }
  // The two kit companions have no meaning without the kit file, so they are refused instead of
  // being silently ignored.
  if (o.makeKit.empty() && !o.signKey.empty()) return Fail("flag -sign-key needs -make-kit");
  if (o.makeKit.empty() && !o.kitDeb.empty()) return Fail("flag -kit-deb needs -make-kit");
  // -dry-run, -purge, -actor and -wait are missing from this list but still cannot go with
  // -metrics: the tests below demand an operation for them, and -metrics has just excluded
  // operations.
  if (!o.metrics.empty() &&
      (operation || o.status || o.check || !o.supportBundle.empty() || o.json || !o.makeKit.empty())) {
    return Fail("flag -metrics runs alone");
  }
  if (!o.actor.empty() && !operation) return Fail("flag -actor needs an operation");
  // Runs after the -metrics test, so "-metrics file -json" gets the message about -metrics and not
  // this one.
  if (o.json && !o.status && !o.check && !operation && o.makeKit.empty()) {
    return Fail("flag -json needs -status, -check, -make-kit or an operation");
  }
  if (o.dryRun && !operation) return Fail("flag -dry-run needs an operation");
  // Naming -remove is stricter than asking for an operation: "-restart -purge" fails here although
  // -restart is one.
  if (o.purge && !o.remove) return Fail("flag -purge needs -remove");
  // Set whenever -wait was written, even as "-wait=", so an empty value is an error here, while
  // leaving the option out keeps the default of 0 seconds.
  if (waitText) {
    if (!operation) return Fail("flag -wait needs an operation");
    int seconds = -1;
    const char* end = waitText->data() + waitText->size();
    // from_chars skips no blanks, takes no plus sign and stops at the first character that does
    // not fit. "30" is read to the end and gives 30; "30s" stops before the "s", so `ptr` is not
    // `end`; "-5" is read whole but fails the sign test; a number too large for an int sets `ec`.
    auto [ptr, ec] = std::from_chars(waitText->data(), end, seconds);
    if (waitText->empty() || ec != std::errc() || ptr != end || seconds < 0) {
      return Fail(fmt::format("invalid value \"{}\" for -wait: a whole number of seconds", *waitText));
    }
    o.waitSeconds = seconds;
  }
  return out;
}

}  // namespace

// The whole text is one format string with the program name as its single argument, so a literal
// brace added to it has to be doubled. The entries stand in alphabetical order and are kept by
// hand: an option added to the tables in ParseOptions shows up here only when it is written in.
std::string OptionsUsage(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -actor name\n"
      "    \tWith an operation: a label the operations journal keeps beside who ran it (the Ansible modules give\n"
      "    \tthe controller's user and the play)\n"
      "  -ascii\n"
      "    \tDraw the screens with ASCII characters only (serial consoles; the default when TERM is vt100, vt220\n"
      "    \tor not a known Unicode terminal)\n"
      "  -check\n"
      "    \tCheck this machine for an install without contacting any network; exit 1 when a check fails\n"
      "  -dry-run\n"
      "    \tWith an operation: tell what it would do and change nothing (exit 0 nothing to do, 2 would change, 1 error)\n"
      "  -install-config string\n"
      "    \tPath to JSON configuration file for automated installation (changes nothing when the node is already so;\n"
      "    \ton a node installed there with another credential: the credential update with its rollback, then repairs)\n"
      "  -json\n"
      "    \tWith -status, -check or an operation: print one JSON object (for an operation: changed, actions, error, status; progress goes to standard error)\n"
      "    \t(-status: recovery_pending; -check: the check node.recovery; each action an id and a text; ids:\n"
      "    \trecovery.rollback, node.install, credential.replace, credential.rollback, install.finish, compose.write,\n"
      "    \tenv.write, images.load, images.pull, services.start, services.restart, install_error.clear, node.remove,\n"
      "    \tfiles.remove, data.remove)\n"
      "    \t(with -make-kit: the kit, its images with their IDs and whether each was pulled, who signed it, error)\n"
      "  -kit-deb file\n"
      "    \tWith -make-kit: carry this .deb of the program in the kit\n"
      "  -make-kit file\n"
      "    \tWrite the offline install kit of the node's images to this file, pulling only the images Docker lacks;\n"
      "    \tstaged as <install root>/varo-kit.tar, or named by the install file's \"Kit\", an install takes its\n"
      "    \timages from it after verifying it (changes nothing of an installed node)\n"
      "  -metrics file\n"
      "    \tWrite the node's state as Prometheus metrics for node_exporter's textfile collector, atomically\n"
      "    \t(\"-\": standard output; exit 0 also when Docker does not answer, 1 when the file cannot be written)\n"
      "  -plain\n"
      "    \tPlain line mode for screen readers, braille displays and dumb terminals: each screen as lines of text,\n"
      "    \tanswered by a number or a line (the default when TERM is dumb or unset)\n"
      "  -purge\n"
      "    \tWith -remove: also delete the operation data (the root's data, system-agent/varo-data)\n"
      "  -recover\n"
      "    \tRoll back a credential update that was cut off (power cut, kill) and start the services again; exit 0\n"
      "    \twhen there was nothing to do or it rolled back (run at boot by varo-node-recover.service)\n"
      "  -remove\n"
      "    \tRemove the node's containers, images and files, keeping the operation data (succeeds with no change when it is not installed)\n"
      "  -restart\n"
      "    \tRestart the node's services (exit 1 with E4003 naming each container not running afterwards)\n"
      "  -sign-key file\n"
      "    \tWith -make-kit: sign the kit with this PEM Ed25519 private key\n"
      "  -status\n"
      "    \tPrint the node's state and exit (0 running, 3 degraded or stopped, 4 not installed, 1 unreadable)\n"
      "  -support-bundle file\n"
      "    \tWrite a .tar.gz of versions, state and logs for a support ticket (no credentials, secrets masked)\n"
      "  -update-credentials string\n"
      "    \tPath to a JSON file with AuthMethod and MasterKeyFile or AuthInfoFile: switch the node to that credential,\n"
      "    \trolling back when the node does not connect with it\n"
      "  -v\tPrint version information and exit (short)\n"
      "  -version\n"
      "    \tPrint version information and exit\n"
      "  -wait seconds\n"
      "    \tWith an operation: wait up to this long for another run's lock instead of failing with E9004 at once\n"
      "Operations never prompt. Exit statuses: 0 done or nothing to do, 1 failed, 2 a -dry-run would change\n"
      "something (or a command-line error), 128 + the signal when interrupted. Every operation first rolls back a\n"
      "credential update that was cut off; -status, -check, -support-bundle and -dry-run only report it.\n",
      program);
}

ParseOutcome ParseOptions(const std::vector<std::string>& args) {
  ParseOutcome out;
  // Kept as text outside Options, because whether -wait is allowed and valid is decided after the
  // last argument.
  std::optional<std::string> waitText;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A lone "-" and an empty argument are too short to be options, so they end parsing as well.
    // From here on `name` has at least one character, which the test of its first character needs.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends parsing
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends parsing
    }
    // Catches three or more dashes, as in "---json", and a missing name, as in "-=5" or "--=5".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    // Splits at the first "=" only, so "-actor=a=b" gives the name "actor" and the value "a=b".
    // The value is cut out first, because the next line shortens `name`.
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // Ends the walk at once: later arguments are not looked at and combinations are not checked,
    // but a bad option before it has already been reported. A value, as in "-help=false", makes no
    // difference.
    if (name == "h" || name == "help") {
      out.kind = ParseOutcome::Kind::kHelp;
      return out;
    }
    // Both lookups yield the address of the field to set, or null for a name not in their table.
    // No name is in both, so at most one pointer is set, and an unknown name leaves both null.
    bool* flag = name == "version"   ? &out.options.version
                 : name == "v"       ? &out.options.v
                 : name == "status"  ? &out.options.status
                 : name == "json"    ? &out.options.json
                 : name == "check"   ? &out.options.check
                 : name == "restart" ? &out.options.restart
                 : name == "remove"  ? &out.options.remove
                 : name == "purge"   ? &out.options.purge
                 : name == "dry-run" ? &out.options.dryRun
                 : name == "ascii"   ? &out.options.ascii
                 : name == "recover" ? &out.options.recover
                 : name == "plain"   ? &out.options.plain
                                     : nullptr;
    // The emplace runs only when the name is "wait". It creates an empty text for the value to be
    // written into, and does so anew if the option is repeated, so the last one counts.
    std::string* text = name == "install-config"       ? &out.options.installConfig
                        : name == "support-bundle"     ? &out.options.supportBundle
                        : name == "update-credentials" ? &out.options.updateCredentials
                        : name == "metrics"            ? &out.options.metrics
                        : name == "actor"              ? &out.options.actor
                        : name == "make-kit"           ? &out.options.makeKit
                        : name == "sign-key"           ? &out.options.signKey
                        : name == "kit-deb"            ? &out.options.kitDeb
                        : name == "wait"               ? &waitText.emplace()
                                                       : nullptr;
    if (flag) {
      bool on = true;
      // An on/off option takes a value only after "=". In "-json false" the option is on, and
      // "false", not being an option, ends parsing, so anything after it is ignored.
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return Fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
        on = *b;
      }
      *flag = on;
    } else if (text) {
      // "-actor=" has a value, the empty one, so the next argument is left alone.
      if (!value) {
        if (i + 1 >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
        // Taken whatever it looks like: "-actor -json" sets the label to "-json" and does not turn
        // JSON on. Advancing `i` keeps the loop from reading the value again as an option.
        value = args[++i];
      }
      *text = std::string(*value);
    } else {
      return Fail(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  // Also reached when a break ended the walk early, so the options read up to that point are still
  // checked together.
  return CheckCombination(std::move(out), waitText);
}

}  // namespace varo
