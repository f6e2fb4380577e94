#include "screens/kit/glyphs.h"

#include <utility>

#include "tui/charset.h"

namespace varo::screens {
namespace {

constexpr Glyphs kUnicodeGlyphs = {
    "☑", "☐", "[✓]", "⦿", "○",
    "✓", "○", "●",   "●", "⚠",
    "•", "→", "…",   "━", {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"},
};

constexpr Glyphs kAsciiGlyphs = {
    "[x]", "[ ]", "[x]", "(*)", "( )",
    "OK",  "--",  "OK",  "--",  "!!",
    "*",   "->",  "...", "=",   {"|", "/", "-", "\\", "|", "/", "-", "\\", "|", "/"},
};

// Key names of help lines, spelled out in ASCII.
constexpr std::pair<std::string_view, std::string_view> kKeyNames[] = {
    {"↑/↓", "Up/Down"},
    {"←", "Left"},
    {"→/", "Right/"},
};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// " • " between two items of a line becomes " | "; a bullet that opens a
// list item (only spaces before it on its line) stays a bullet.
void SpellSeparators(std::string& text) {
  constexpr std::string_view kSeparator = " • ";
  for (size_t at = text.find(kSeparator); at != std::string::npos; at = text.find(kSeparator, at + 1)) {
    const size_t newline = text.rfind('\n', at);
    const size_t line_start = newline == std::string::npos ? 0 : newline + 1;
    if (text.find_first_not_of(' ', line_start) < at) text.replace(at, kSeparator.size(), " | ");
  }
}

}  // namespace

const Glyphs& Glyph() { return tui::AsciiMode() ? kAsciiGlyphs : kUnicodeGlyphs; }

std::string Spell(std::string_view text) {
  if (!tui::AsciiMode() || tui::IsAscii(text)) return std::string(text);
  std::string spelled(text);
  for (const auto& [from, to] : kKeyNames) ReplaceAll(spelled, from, to);
  SpellSeparators(spelled);
  return tui::ToAscii(spelled, tui::AsciiForm::kReadable);
}

}  // namespace varo::screens
