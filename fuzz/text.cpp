// Measuring, cutting and wrapping arbitrary bytes (broken UTF-8, escape
// sequences, control characters). The first input byte is the width.
// Checked: a cut fits its width; a wrapped line fits its width unless it is
// one character wider than the line; wrapping keeps every byte but spaces;
// spelled in ASCII a line holds only ASCII, and keeps its width when asked;
// made safe, a text holds no control character but its line breaks and none
// of the invisible characters that reorder or hide text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tui/charset.h"
#include "tui/safe_text.h"
#include "tui/text_width.h"
#include "tui/wrap.h"

namespace {

// A control byte but the line break, or a bidirectional control or
// zero-width character (as UTF-8).
bool HasHiddenCharacter(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\n') || u == 0x7f) return true;
  }
  static constexpr std::string_view kHidden[] = {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067",
                                                 "\u2068", "\u2069", "\u200e", "\u200f", "\u061c", "\u200b", "\u200c",
                                                 "\u200d", "\u2060", "\ufeff", "\u0085", "\u009b"};
  return std::any_of(std::begin(kHidden), std::end(kHidden),
                     [&](std::string_view h) { return s.find(h) != std::string_view::npos; });
}

std::string WithoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = static_cast<int>(data[0] % 100) - 2;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (HasHiddenCharacter(varo::tui::SafeText(text))) std::abort();
  (void)varo::tui::MaxLineWidth(text);
  (void)varo::tui::StripAnsi(text);
  for (std::string_view line : varo::tui::SplitLines(text)) {
    (void)varo::tui::StringWidth(line);
    const std::string cut = varo::tui::TruncateWidth(line, width);
    if (varo::tui::StringWidth(cut) > std::max(width, 0)) std::abort();

    const std::vector<std::string> wrapped = varo::tui::WrapLine(line, width);
    std::string joined;
    for (const std::string& w : wrapped) {
      if (width >= 2 && varo::tui::StringWidth(w) > width) std::abort();
      joined += w;
    }
    if (WithoutSpaces(joined) != WithoutSpaces(line)) std::abort();

    const std::string same = varo::tui::ToAscii(line, varo::tui::AsciiForm::kSameWidth);
    if (!varo::tui::IsAscii(same) || varo::tui::StringWidth(same) != varo::tui::StringWidth(line)) std::abort();
    if (!varo::tui::IsAscii(varo::tui::ToAscii(line, varo::tui::AsciiForm::kReadable))) std::abort();
  }
  return 0;
}
