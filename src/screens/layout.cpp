/*
 * Cuts, pads and wraps plain text for the screens. wrapText splits its input into words with
 * Fields, which relies on SpaceLength, and fills lines greedily, using CutPoint for words that are
 * too long. Lengths here are bytes, not columns, so text outside ASCII wraps earlier than its
 * width on screen would require.
 */
#include "screens/layout.h"

#include <algorithm>
#include <vector>

#include "tui/text_width.h"

namespace varo::screens {
namespace {

constexpr int kMaxScreenLines = 80;

// Length of the white-space character at s[i], or 0. White space is the
// ASCII set plus the Unicode spaces (NEL, no-break space, the Zs/Zl/Zp range).
size_t SpaceLength(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The range from tab to carriage return also covers line feed, vertical tab and form feed, so
  // line breaks in the input count as plain word gaps.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  char32_t cp = 0;
  const size_t n = tui::DecodeCodePoint(s, i, &cp);
  const bool space = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                     cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return space ? n : 0;
}

// The words are views into s and copy nothing, so s must outlive them. Runs of white space, also
// at either end, yield no empty words.
std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = SpaceLength(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < s.size() && SpaceLength(s, i) == 0) ++i;
    words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Largest cut of at most `limit` bytes that does not split a UTF-8 character
// (a character longer than the limit is taken whole).
size_t CutPoint(std::string_view word, size_t limit) {
  if (word.size() <= limit) return word.size();
  // Bytes of the form 10xxxxxx continue a character, so the cut moves back to its first byte. With
  // limit 20 and a three-byte character starting at byte 19, the cut becomes 19.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
  if (cut == 0) {
    // Taking at least one character keeps the result above 0; a cut of 0 would make the loop in
    // wrapText run forever.
    cut = 1;
    while (cut < word.size() && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) ++cut;
  }
  return cut;
}

}  // namespace

std::string limitLines(std::string_view text, int n) {
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = text.find('\n', pos);
    if (pos == std::string_view::npos) return std::string(text);
    ++pos;
  }
  // Text has more than n lines: keep everything before the n-th break.
  if (n <= 0) return std::string();
  // pos is one past the n-th break, so pos - 1 leaves that break out: "a\nb\nc" with n = 2 gives
  // "a\nb".
  return std::string(text.substr(0, pos - 1));
}

std::string padToHeight(std::string_view text, int height) {
  std::string out = limitLines(text, kMaxScreenLines);
  if (height > 0) {
    // Lines are breaks plus one, so even empty text counts as one line; three lines at height 5
    // get two breaks.
    const int lines = static_cast<int>(std::count(out.begin(), out.end(), '\n')) + 1;
    if (lines < height) out.append(static_cast<size_t>(height - lines), '\n');
  }
  return out;
}

bool isURL(std::string_view word) {
  return word.starts_with("http://") || word.starts_with("https://");
}

std::string wrapText(std::string_view text, int width, std::string_view indent) {
  const std::vector<std::string_view> words = Fields(text);
  if (words.empty()) return std::string(text);

  const int base = width > 0 ? width : 120;
  // Width 80 with a two-byte indent gives 74. The subtraction is done in int, because a narrow
  // window can make it negative before the floor of 20 applies.
  const size_t limit = static_cast<size_t>(std::max(base - static_cast<int>(indent.size()) - 4, 20));

  std::string out;
  std::string line;
  bool first = true;
  auto end_line = [&](std::string_view content) {
    if (!first) out += '\n';
    first = false;
    out += indent;
    out += content;
  };

  for (std::string_view word : words) {
    if (isURL(word)) {
      // The pending line goes out first to keep the word order, and line is cleared so the word
      // after the link starts afresh.
      if (!line.empty()) end_line(line);
      end_line(word);
      line.clear();
    } else if (word.size() > limit) {
      if (!line.empty()) end_line(line);
      size_t cut = CutPoint(word, limit);
      while (cut < word.size()) {
        end_line(word.substr(0, cut));
        word.remove_prefix(cut);
        cut = CutPoint(word, limit);
      }
      // The remainder is not ended yet, so following words can still join it.
      line.assign(word);
    } else if (line.size() + (line.empty() ? 0 : 1) + word.size() <= limit) {
      if (!line.empty()) line += ' ';
      line += word;
    } else {
      // line cannot be empty here: a word within the limit would have fitted an empty line in the
      // branch above.
      end_line(line);
      line.assign(word);
    }
  }
  if (!line.empty()) end_line(line);
  return out;
}

}  // namespace varo::screens
