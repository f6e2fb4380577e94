#include "tui/renderer.h"

#include <fmt/format.h>

#include "tui/charset.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// The view's lines as they will appear: control characters dropped, cut at
// the width, at most `height` of them (the last ones).
std::vector<std::string> FitLines(std::string_view view, Size size) {
  std::vector<std::string> lines;
  if (size.width <= 0 || size.height <= 0) return lines;
  const bool ascii = AsciiMode();
  for (std::string_view raw : SplitLines(view)) {
    std::string clean;
    clean.reserve(raw.size());
    for (char ch : raw) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != 0x1b) || c == 0x7f) continue;
      clean.push_back(ch);
    }
    if (ascii && !IsAscii(clean)) clean = ToAscii(clean, AsciiForm::kSameWidth);
    lines.push_back(StringWidth(clean) > size.width ? TruncateWidth(clean, size.width) : std::move(clean));
  }
  if (static_cast<int>(lines.size()) > size.height) {
    lines.erase(lines.begin(), lines.end() - size.height);
  }
  return lines;
}

void AppendLine(std::string& out, int row, const std::string& line, int width) {
  fmt::format_to(std::back_inserter(out), "\x1b[{};1H", row + 1);
  out += line;
  out += "\x1b[0m";
  // With wrapping off the cursor stays on the last column after a full line,
  // where erasing would remove the last character.
  if (StringWidth(line) < width) out += "\x1b[K";
}

}  // namespace

void Renderer::Resize(Size size) {
  size_ = size;
  full_ = true;
}

std::string Renderer::Frame(std::string_view view) {
  std::vector<std::string> next = FitLines(view, size_);
  std::string out;
  if (full_) {
    out = "\x1b[0m\x1b[H\x1b[2J";
    for (size_t i = 0; i < next.size(); ++i) AppendLine(out, static_cast<int>(i), next[i], size_.width);
    full_ = false;
  } else {
    for (size_t i = 0; i < next.size(); ++i) {
      if (i < lines_.size() && lines_[i] == next[i]) continue;
      AppendLine(out, static_cast<int>(i), next[i], size_.width);
    }
    if (next.size() < lines_.size()) {
      fmt::format_to(std::back_inserter(out), "\x1b[{};1H\x1b[J", next.size() + 1);
    }
  }
  lines_ = std::move(next);
  return out;
}

}  // namespace varo::tui
