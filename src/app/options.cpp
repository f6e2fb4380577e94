#include "app/options.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

namespace varo {

namespace {

std::optional<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

ParseOutcome Fail(std::string message) {
  ParseOutcome out;
  out.kind = ParseOutcome::Kind::kError;
  out.message = std::move(message);
  return out;
}

}  // namespace

std::string OptionsUsage(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -ascii\n"
      "    \tDraw the screens with ASCII characters only (serial consoles; the default when TERM is vt100, vt220,\n"
      "    \tdumb, unset or not a known Unicode terminal)\n"
      "  -check\n"
      "    \tCheck this machine for an install without contacting any network; exit 1 when a check fails\n"
      "  -install-config string\n"
      "    \tPath to JSON configuration file for automated installation\n"
      "  -json\n"
      "    \tWith -status: print one JSON object\n"
      "  -status\n"
      "    \tPrint the node's state and exit (0 running, 3 degraded or stopped, 4 not installed, 1 unreadable)\n"
      "  -support-bundle file\n"
      "    \tWrite a .tar.gz of versions, state and logs for a support ticket (no credentials, secrets masked)\n"
      "  -v\tPrint version information and exit (short)\n"
      "  -version\n"
      "    \tPrint version information and exit\n",
      program);
}

ParseOutcome ParseOptions(const std::vector<std::string>& args) {
  ParseOutcome out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-option ends parsing
    std::string_view name = arg.substr(1);
    if (name[0] == '-') {
      name.remove_prefix(1);
      if (name.empty()) break;  // "--" ends parsing
    }
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Fail(fmt::format("bad flag syntax: {}", arg));
    }
    std::optional<std::string_view> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "h" || name == "help") {
      out.kind = ParseOutcome::Kind::kHelp;
      return out;
    }
    bool* flag = name == "version" ? &out.options.version
                 : name == "v"       ? &out.options.v
                 : name == "status"  ? &out.options.status
                 : name == "json"    ? &out.options.json
                 : name == "check"   ? &out.options.check
                 : name == "ascii"   ? &out.options.ascii
                                     : nullptr;
    std::string* text = name == "install-config"   ? &out.options.installConfig
                        : name == "support-bundle" ? &out.options.supportBundle
                                                   : nullptr;
    if (flag) {
      bool on = true;
      if (value) {
        auto b = ParseBool(*value);
        if (!b) return Fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", *value, name));
        on = *b;
      }
      *flag = on;
    } else if (text) {
      if (!value) {
        if (i + 1 >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
        value = args[++i];
      }
      *text = std::string(*value);
    } else {
      return Fail(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  if (out.options.json && !out.options.status) return Fail("flag -json needs -status");
  return out;
}

}  // namespace varo
