#include "tui/charset.h"

#include <utf8proc.h>

#include <atomic>
#include <cstring>

#include "tui/text_width.h"

namespace varo::tui {
namespace {

std::atomic<int> g_charset{static_cast<int>(Charset::kUnicode)};

// TERM values (exact, or followed by "-" or "." and a variant such as
// "xterm-256color" or "screen.xterm-256color") of terminals that draw Unicode.
constexpr std::string_view kUnicodeTerminals[] = {
    "xterm",      "screen",  "tmux",    "linux",   "rxvt",        "rxvt-unicode", "alacritty", "kitty", "foot",
    "footclient", "wezterm", "vte",     "konsole", "st",          "putty",        "gnome",     "iterm", "iTerm",
    "iTerm2",     "mintty",  "contour", "ghostty", "ms-terminal", "terminator",   "mlterm",    "Eterm", "eterm",
};

bool NamesUnicodeTerminal(std::string_view term) {
  for (std::string_view known : kUnicodeTerminals) {
    if (term.substr(0, known.size()) != known) continue;
    if (term.size() == known.size()) return true;
    const char next = term[known.size()];
    if (next == '-' || next == '.') return true;
  }
  return false;
}

bool InRange(char32_t cp, char32_t first, char32_t last) { return cp >= first && cp <= last; }

// The readable ASCII spelling of a character, or empty when there is none.
std::string_view ReadableForm(char32_t cp) {
  // One line a spelling, its characters side by side.
  // clang-format off
  switch (cp) {
    case 0x00A0: return " ";                              // no-break space
    case 0x00AB: return "<<";
    case 0x00BB: return ">>";
    case 0x00B7: case 0x2219: case 0x22C5: return ".";    // middle dots
    case 0x00D7: return "x";
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2015: case 0x2212: return "-";
    case 0x2018: case 0x2019: case 0x201A: case 0x201B: case 0x2032: return "'";
    case 0x201C: case 0x201D: case 0x201E: case 0x2033: return "\"";
    case 0x2022: case 0x2023: case 0x2043: case 0x25CF: case 0x25AA: case 0x25A0: case 0x25C6: return "*";
    case 0x25E6: case 0x25CB: case 0x25EF: return "o";
    case 0x2026: return "...";
    case 0x2190: return "<-";
    case 0x2192: return "->";
    case 0x2191: return "^";
    case 0x2193: return "v";
    case 0x2194: return "<->";
    case 0x21B5: return "Enter";
    case 0x2610: return "[ ]";
    case 0x2611: case 0x2612: return "[x]";
    case 0x2713: case 0x2714: return "+";
    case 0x2717: case 0x2718: return "x";
    case 0x26A0: return "!";
    case 0x29BF: return "(*)";
    case 0x25B6: case 0x25B8: case 0x276F: return ">";
    case 0x25C0: case 0x25C2: case 0x276E: return "<";
    default: break;
  }
  // clang-format on
  // Box drawing: lines become "-" and "|", corners and crossings "+".
  if (InRange(cp, 0x2500, 0x257F)) {
    switch (cp) {
      case 0x2500:
      case 0x2501:
      case 0x2504:
      case 0x2505:
      case 0x2508:
      case 0x2509:
      case 0x254C:
      case 0x254D:
      case 0x2550:
      case 0x2574:
      case 0x2576:
      case 0x2578:
      case 0x257A:
      case 0x257C:
      case 0x257E: return "-";
      case 0x2502:
      case 0x2503:
      case 0x2506:
      case 0x2507:
      case 0x250A:
      case 0x250B:
      case 0x254E:
      case 0x254F:
      case 0x2551:
      case 0x2575:
      case 0x2577:
      case 0x2579:
      case 0x257B:
      case 0x257D:
      case 0x257F: return "|";
      default: return "+";
    }
  }
  if (cp == 0x2591) return ".";                 // light shade: an empty bar cell
  if (InRange(cp, 0x2580, 0x259F)) return "#";  // blocks: a filled cell
  if (InRange(cp, 0x2800, 0x28FF)) return "*";  // braille (spinners)
  return {};
}

// The base letter of an accented Latin letter ("é" -> "e"), or 0.
char BaseLetter(char32_t cp) {
  utf8proc_int32_t parts[4];
  utf8proc_int32_t boundclass = 0;
  const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), parts, 4, UTF8PROC_DECOMPOSE,
                                                     &boundclass);
  if (n >= 1 && n <= 4 && parts[0] > 0x20 && parts[0] < 0x7f) return static_cast<char>(parts[0]);
  return 0;
}

// The one ASCII character that stands for a character in its own columns.
char SingleForm(char32_t cp, std::string_view readable) {
  switch (cp) {
    case 0x2190:
    case 0x21B5: return '<';
    case 0x2192: return '>';
    case 0x2610: return 'o';
    case 0x2611:
    case 0x2612: return 'x';
    case 0x29BF: return '*';
    default: break;
  }
  const char c = readable.empty() ? BaseLetter(cp) : readable.front();
  return c == 0 ? '?' : c;
}

void AppendReplacement(std::string& out, std::string_view bytes, int width, AsciiForm form) {
  if (width <= 0) return;  // combining marks and other zero-width characters
  char32_t cp = 0;
  DecodeCodePoint(bytes, 0, &cp);
  const std::string_view readable = ReadableForm(cp);
  const char single = SingleForm(cp, readable);
  if (form == AsciiForm::kReadable && !readable.empty()) {
    out += readable;
  } else {
    out.append(static_cast<size_t>(width), single);
  }
}

}  // namespace

Charset DetectCharset(const char* term) {
  if (term == nullptr || *term == '\0') return Charset::kAscii;
  return NamesUnicodeTerminal(term) ? Charset::kUnicode : Charset::kAscii;
}

Charset CurrentCharset() { return static_cast<Charset>(g_charset.load(std::memory_order_relaxed)); }

void SetCharset(Charset charset) { g_charset.store(static_cast<int>(charset), std::memory_order_relaxed); }

bool IsAscii(std::string_view text) {
  for (char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

std::string ToAscii(std::string_view text, AsciiForm form) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  ForEachCell(text, [&](std::string_view bytes, int width, bool is_escape) {
    if (is_escape) {
      // A lone ESC goes: before the ASCII form of the next character it
      // would start a sequence. A sequence's own parameters (an OSC string)
      // may hold any byte.
      if (bytes.size() == 1) return;
      for (char c : bytes) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    } else if (static_cast<unsigned char>(bytes.front()) < 0x80) {
      out += bytes;
    } else {
      AppendReplacement(out, bytes, width, form);
    }
  });
  return out;
}

}  // namespace varo::tui
