// A tiny terminal emulator for tests: applies the bytes the renderer and the
// terminal driver write (cursor moves, erasing, modes; colours ignored) to a
// grid, so tests can compare what a real screen would show.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/text_width.h"

namespace varo::tui::testing {

// Each cell holds the bytes of one character. A wide character sits in its left cell and leaves an
// empty string in the right one, so joining a row gives its text once.
class VtScreen {
 public:
  VtScreen(int width, int height) { Resize(width, height); }

  // Clears the grid and homes the cursor but keeps the modes. Sizes must not be negative, as they
  // are cast to size_t.
  void Resize(int width, int height) {
    width_ = width;
    height_ = height;
    cells_.assign(static_cast<size_t>(height), std::vector<std::string>(static_cast<size_t>(width), " "));
    row_ = col_ = 0;
  }

  // No state is kept for half-read input, so a sequence or character must arrive whole within one
  // call.
  void Apply(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      if (bytes[i] == '\x1b') {
        const size_t n = EscapeSequenceLength(bytes, i);
        Control(bytes.substr(i, n));
        i += n;
        continue;
      }
      char32_t cp = 0;
      const size_t len = DecodeCodePoint(bytes, i, &cp);
      Put(std::string(bytes.substr(i, len)), CodePointWidth(cp));
      i += len;
    }
  }

  // The visible lines, trailing blanks removed.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const auto& row : cells_) {
      std::string line;
      for (const auto& c : row) line += c;
      // For a blank row the search returns npos, and npos + 1 wraps to 0, so the whole line is
      // erased.
      line.erase(line.find_last_not_of(' ') + 1);
      out.push_back(line);
    }
    return out;
  }

  bool alt_screen() const { return alt_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }
  bool bracketed_paste() const { return paste_; }
  // Where the cursor is, from 0.
  int row() const { return row_; }
  int col() const { return col_; }

 private:
  void Put(std::string cell, int w) {
    if (w <= 0) return;  // combining marks are not tracked
    if (row_ < 0 || row_ >= height_ || width_ <= 0) return;
    if (col_ + w > width_) col_ = width_ - w;  // no wrap: overwrite the edge
    // A wide character in a one-column grid ends up at column -1 and is dropped.
    if (col_ < 0) return;
    cells_[row_][col_] = std::move(cell);
    if (w == 2 && col_ + 1 < width_) cells_[row_][col_ + 1] = "";
    // With autowrap on, the cursor may rest one past the last column, where a following erase to
    // the end of line touches nothing. With it off, it stays on the last column, and the same
    // erase would wipe the character just written: at width 5, column 5 against column 4.
    col_ = std::min(col_ + w, width_ - 1 + (autowrap_ ? 1 : 0));
  }

  void Control(std::string_view seq) {
    // The shortest sequence handled is ESC, [ and a final byte.
    if (seq.size() < 3 || seq[1] != '[') return;
    const char final = seq.back();
    std::string params(seq.substr(2, seq.size() - 3));
    if (!params.empty() && params[0] == '?') {
      const bool on = final == 'h';
      // The whole text after the question mark is compared, so a sequence that sets several modes
      // at once matches none.
      const std::string mode = params.substr(1);
      if (mode == "1049") alt_ = on;
      if (mode == "25") cursor_visible_ = on;
      if (mode == "7") autowrap_ = on;
      if (mode == "2004") paste_ = on;
      return;
    }
    // Reads the field at idx, counted from 0 between semicolons. A missing or empty field gives
    // the default: for "1;12", num(1, 1) is 12; for "", it is 1.
    auto num = [&](size_t idx, int def) {
      size_t start = 0;
      for (size_t k = 0; k < idx; ++k) {
        start = params.find(';', start);
        if (start == std::string::npos) return def;
        ++start;
      }
      const size_t end = params.find(';', start);
      const std::string f = params.substr(start, end == std::string::npos ? std::string::npos : end - start);
      return f.empty() ? def : std::stoi(f);
    };
    switch (final) {
      case 'H':
        // Positions in the sequence count from 1, so "1;12" means row 0, column 11, and a bare H
        // goes to the top left.
        row_ = num(0, 1) - 1;
        col_ = num(1, 1) - 1;
        break;
      case 'K':
        for (int c = col_; c < width_ && row_ < height_; ++c) cells_[row_][c] = " ";
        break;
      case 'J':
        // Without a number, erasing runs from the cursor to the end of the grid. The cursor does
        // not move in either case.
        if (num(0, 0) == 2) {
          for (auto& r : cells_) std::fill(r.begin(), r.end(), " ");
        } else {
          for (int r = row_; r < height_; ++r)
            for (int c = (r == row_ ? col_ : 0); c < width_; ++c) cells_[r][c] = " ";
        }
        break;
      default: break;  // colours and the rest do not move the cursor
    }
  }

  int width_ = 0, height_ = 0, row_ = 0, col_ = 0;
  bool alt_ = false, cursor_visible_ = true, autowrap_ = true, paste_ = false;
  std::vector<std::vector<std::string>> cells_;
};

}  // namespace varo::tui::testing
