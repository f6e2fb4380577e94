// Text styles for terminal screens.
//
// A Style is a small value: colours, bold/italic, padding, margins, a rounded
// border, a fixed width and a maximum width. Setters return a modified copy,
// so shared styles are built once and derived per use without being changed:
//
//   const Style kTitle = Style().Bold().Foreground(Color::Hex("#1976d2"));
//   std::string s = kTitle.MarginTop(1).Render("Hello");
//
// Render draws a text as one block, from the inside out:
//   1. a multi-line text is one block; every line is filled with spaces to
//      the widest line, or, with a width, wrapped and filled to the width
//      minus the horizontal padding;
//   2. colours, bold and italic apply to the filled lines;
//   3. padding: empty lines above and below, spaces left and right, drawn in
//      the background colour when one is set;
//   4. the rounded border around the padded block, in the border colour;
//   5. margins: empty lines above and below, spaces left and right;
//   6. the maximum width cuts every resulting line (no wrapping, no ellipsis).
// On a terminal that draws only ASCII (charset.h) the text is spelled in
// ASCII first and the frame is drawn with "+-|".
// Colours are written for the current colour profile (color.h); without
// colour support they are left out, while bold, italic and reverse video,
// which are not colours, stay. Tabs become four spaces and carriage returns
// are dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tui/color.h"

namespace varo::tui {

class Style {
 public:
  Style Foreground(Color c) const;
  Style Background(Color c) const;
  Style Bold(bool on = true) const;
  Style Italic(bool on = true) const;
  // Swapped foreground and background (used to draw a text cursor).
  Style Reverse(bool on = true) const;

  // Padding: v empty lines above and below, h spaces left and right.
  Style Padding(int v, int h) const;
  Style PaddingTop(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;
  Style PaddingRight(int n) const;

  Style MarginTop(int n) const;
  Style MarginBottom(int n) const;
  Style MarginLeft(int n) const;
  Style MarginRight(int n) const;

  // A rounded frame ("╭─╮│╰╯", "+-+|++" in ASCII) around the padded block,
  // in the given colour.
  Style RoundedBorder(Color c) const;
  Style BorderForeground(Color c) const;

  // Block width in columns, padding included, border and margins excluded;
  // 0 means "as wide as the text".
  Style Width(int columns) const;
  // Cut of every output line in columns; 0 means no cut.
  Style MaxWidth(int columns) const;

  std::string Render(std::string_view text) const;
  // Render under an explicit colour profile instead of the current one.
  std::string Render(std::string_view text, ColorProfile profile) const;

  int padding_left() const { return pad_left_; }
  int padding_right() const { return pad_right_; }
  int width() const { return width_; }
  int max_width() const { return max_width_; }
  bool has_border() const { return border_; }

 private:
  std::optional<Color> fg_;
  std::optional<Color> bg_;
  std::optional<Color> border_fg_;
  bool bold_ = false;
  bool italic_ = false;
  bool reverse_ = false;
  bool border_ = false;
  int pad_top_ = 0;
  int pad_bottom_ = 0;
  int pad_left_ = 0;
  int pad_right_ = 0;
  int margin_top_ = 0;
  int margin_bottom_ = 0;
  int margin_left_ = 0;
  int margin_right_ = 0;
  int width_ = 0;
  int max_width_ = 0;
};

}  // namespace varo::tui
