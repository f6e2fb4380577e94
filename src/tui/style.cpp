/*
 * Lays out text as a block with wrapping, padding, border, margins and colours, and returns its
 * rows joined by line breaks. A Style is a value: each setter returns a changed copy, so calls can
 * be chained and a shared base stays as it was. Render first settles the text and its widths, then
 * builds the opening sequences, then draws the rows from the top margin down. The widths must come
 * first because text lines are filled up to the widest one.
 */
#include "tui/style.h"

#include <algorithm>
#include <vector>

#include "tui/charset.h"
#include "tui/text_width.h"
#include "tui/wrap.h"

namespace varo::tui {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

// The pieces of a frame.
struct BorderSet {
  std::string_view horizontal, vertical, top_left, top_right, bottom_left, bottom_right;
};
// Render counts each piece as one column, so both sets give the same layout.
constexpr BorderSet kRoundedBorder = {"─", "│", "╭", "╮", "╰", "╯"};
constexpr BorderSet kAsciiBorder = {"-", "|", "+", "+", "+", "+"};

// No parameters must give no sequence at all, since "\x1b[m" is itself a reset. Callers also test
// for empty to know whether a closing reset is needed.
std::string Sgr(const std::string& params) { return params.empty() ? std::string() : "\x1b[" + params + "m"; }

void AppendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<size_t>(n), ' ');
}

void AppendRepeated(std::string& out, std::string_view piece, int n) {
  for (int i = 0; i < n; ++i) out.append(piece);
}

// Appends a line of content inside the style's own sequence. A reset inside
// the line (from a nested style) would end the outer style early, so the
// outer sequence is re-applied after each one.
void AppendRestyled(std::string& out, std::string_view line, const std::string& open) {
  if (open.empty() || line.find('\x1b') == std::string_view::npos) {
    out.append(line);
    return;
  }
  size_t i = 0;
  while (i < line.size()) {
    const size_t esc = line.find('\x1b', i);
    if (esc == std::string_view::npos) {
      out.append(line.substr(i));
      return;
    }
    out.append(line.substr(i, esc - i));
    const size_t n = EscapeSequenceLength(line, esc);
    const std::string_view seq = line.substr(esc, n);
    out.append(seq);
    // With open "\x1b[1m", the line "a\x1b[0mb" comes out as "a\x1b[0m\x1b[1mb", so b stays bold.
    if (seq == "\x1b[0m" || seq == "\x1b[m") out.append(open);
    i = esc + n;
  }
}

// Negative sizes count as 0, which keeps negative padding and margins out of the width sums in
// Render.
int Clamp0(int n) { return std::max(n, 0); }

}  // namespace

#define VARO_STYLE_SETTER(Name, Type, assign) \
  Style Style::Name(Type v) const {           \
    Style s = *this;                          \
    assign;                                   \
    return s;                                 \
  }

VARO_STYLE_SETTER(Foreground, Color, s.fg_ = v)
VARO_STYLE_SETTER(Background, Color, s.bg_ = v)
VARO_STYLE_SETTER(Bold, bool, s.bold_ = v)
VARO_STYLE_SETTER(Italic, bool, s.italic_ = v)
VARO_STYLE_SETTER(Reverse, bool, s.reverse_ = v)
VARO_STYLE_SETTER(PaddingTop, int, s.pad_top_ = Clamp0(v))
VARO_STYLE_SETTER(PaddingBottom, int, s.pad_bottom_ = Clamp0(v))
VARO_STYLE_SETTER(PaddingLeft, int, s.pad_left_ = Clamp0(v))
VARO_STYLE_SETTER(PaddingRight, int, s.pad_right_ = Clamp0(v))
VARO_STYLE_SETTER(MarginTop, int, s.margin_top_ = Clamp0(v))
VARO_STYLE_SETTER(MarginBottom, int, s.margin_bottom_ = Clamp0(v))
VARO_STYLE_SETTER(MarginLeft, int, s.margin_left_ = Clamp0(v))
VARO_STYLE_SETTER(MarginRight, int, s.margin_right_ = Clamp0(v))
VARO_STYLE_SETTER(BorderForeground, Color, s.border_fg_ = v)
VARO_STYLE_SETTER(Width, int, s.width_ = Clamp0(v))
VARO_STYLE_SETTER(MaxWidth, int, s.max_width_ = Clamp0(v))

#undef VARO_STYLE_SETTER

Style Style::Padding(int v, int h) const { return PaddingTop(v).PaddingBottom(v).PaddingLeft(h).PaddingRight(h); }

// Turns the frame on; BorderForeground alone sets only a colour, which Render ignores without a
// frame.
Style Style::RoundedBorder(Color c) const {
  Style s = *this;
  s.border_ = true;
  s.border_fg_ = c;
  return s;
}

std::string Style::Render(std::string_view text) const { return Render(text, CurrentColorProfile()); }

std::string Style::Render(std::string_view text, ColorProfile profile) const {
  // 1. The text as lines, spelled in ASCII on a terminal that draws only
  // ASCII, tabs expanded, wrapped to the width if one is set.
  const bool ascii = AsciiMode();
  // spelled, normalised and wrapped own the bytes that text and lines point into, so they must
  // live until the rows are drawn. ASCII spelling comes before measuring, so the widths are those
  // of the text shown.
  std::string spelled;
  if (ascii && !IsAscii(text)) {
    spelled = ToAscii(text, AsciiForm::kReadable);
    text = spelled;
  }
  std::string normalised;
  if (text.find_first_of("\t\r") != std::string_view::npos) {
    normalised.reserve(text.size() + 8);
    for (char c : text) {
      if (c == '\t') {
        normalised.append(4, ' ');
      } else if (c != '\r') {
        normalised.push_back(c);
      }
    }
    text = normalised;
  }

  std::vector<std::string_view> lines = SplitLines(text);
  std::vector<std::string> wrapped;
  int content_width = 0;
  if (width_ > 0) {
    // The width includes the side padding but not border or margins: 20 with 2 on each side leaves
    // 16 for text. When padding takes it all, the lines are left unwrapped.
    content_width = std::max(width_ - pad_left_ - pad_right_, 0);
    if (content_width > 0) {
      for (std::string_view line : lines) {
        for (std::string& piece : WrapLine(line, content_width)) wrapped.push_back(std::move(piece));
      }
      // The views are taken only once wrapped is full, as a push_back can move the strings they
      // point to.
      lines.assign(wrapped.begin(), wrapped.end());
    }
  }
  std::vector<int> widths(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    widths[i] = StringWidth(lines[i]);
    // The widest line sets the content width when no width is given, and widens the block when a
    // line exceeds the given one.
    content_width = std::max(content_width, widths[i]);
  }

  // 2. The sequences that open the text, padding and border styling.
  std::string params;
  // Attributes are not colours: they stay under every profile.
  if (bold_) params += "1";
  // Parameters are joined by semicolons: bold, italic and reverse together give "1;3;7".
  if (italic_) params += params.empty() ? "3" : ";3";
  if (reverse_) params += params.empty() ? "7" : ";7";
  if (fg_) AppendColorParams(params, *fg_, false, profile);
  if (bg_) AppendColorParams(params, *bg_, true, profile);
  const std::string open_text = Sgr(params);
  // Rows of pure padding take only the background; the side padding of text rows sits inside the
  // full text style.
  std::string bg_params;
  if (bg_) AppendColorParams(bg_params, *bg_, true, profile);
  const std::string open_pad = Sgr(bg_params);
  std::string border_params;
  if (border_ && border_fg_) AppendColorParams(border_params, *border_fg_, false, profile);
  const std::string open_border = Sgr(border_params);

  const BorderSet& frame = ascii ? kAsciiBorder : kRoundedBorder;
  // For "hi" with 1 column of padding on each side the block is 1 + 2 + 1 = 4 wide, and a border
  // makes it 6.
  const int block_width = pad_left_ + content_width + pad_right_;
  const int outer_width = block_width + (border_ ? 2 : 0);

  std::vector<std::string> out_lines;
  out_lines.reserve(lines.size() + pad_top_ + pad_bottom_ + margin_top_ + margin_bottom_ + 2);

  // The reference points into out_lines, so a row must be finished before the next is added. The
  // reset after the bar keeps the border colour out of the text.
  auto begin_line = [&]() -> std::string& {
    std::string& line = out_lines.emplace_back();
    line.reserve(static_cast<size_t>(outer_width + margin_left_ + margin_right_) + 48);
    AppendSpaces(line, margin_left_);
    if (border_) {
      line += open_border;
      line += frame.vertical;
      if (!open_border.empty()) line += kReset;
    }
    return line;
  };
  auto end_line = [&](std::string& line) {
    if (border_) {
      line += open_border;
      line += frame.vertical;
      if (!open_border.empty()) line += kReset;
    }
    AppendSpaces(line, margin_right_);
  };
  auto border_edge = [&](std::string_view left, std::string_view right) {
    std::string& line = out_lines.emplace_back();
    AppendSpaces(line, margin_left_);
    line += open_border;
    line += left;
    AppendRepeated(line, frame.horizontal, block_width);
    line += right;
    if (!open_border.empty()) line += kReset;
    AppendSpaces(line, margin_right_);
  };
  auto padding_line = [&]() {
    std::string& line = begin_line();
    line += open_pad;
    AppendSpaces(line, block_width);
    if (!open_pad.empty()) line += kReset;
    end_line(line);
  };

  // 3-5. Margin, border, padding, text lines, and back out.
  for (int i = 0; i < margin_top_; ++i) out_lines.emplace_back();
  if (border_) border_edge(frame.top_left, frame.top_right);
  for (int i = 0; i < pad_top_; ++i) padding_line();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = begin_line();
    line += open_text;
    AppendSpaces(line, pad_left_);
    AppendRestyled(line, lines[i], open_text);
    AppendSpaces(line, content_width - widths[i] + pad_right_);
    if (!open_text.empty()) line += kReset;
    end_line(line);
  }
  for (int i = 0; i < pad_bottom_; ++i) padding_line();
  if (border_) border_edge(frame.bottom_left, frame.bottom_right);
  // Margin rows are empty strings, without spaces or colour.
  for (int i = 0; i < margin_bottom_; ++i) out_lines.emplace_back();

  // 6. The maximum width cuts whatever was drawn.
  std::string result;
  size_t total = out_lines.size();
  for (const std::string& line : out_lines) total += line.size();
  result.reserve(total);
  for (size_t i = 0; i < out_lines.size(); ++i) {
    if (i > 0) result += '\n';
    // The cut counts side margins and border too, so it can remove the right side of the frame; 0
    // means no limit.
    if (max_width_ > 0 && StringWidth(out_lines[i]) > max_width_) {
      result += TruncateWidth(out_lines[i], max_width_);
    } else {
      result += out_lines[i];
    }
  }
  return result;
}

}  // namespace varo::tui
