#include "tui/wrap.h"

#include "tui/text_width.h"

namespace varo::tui {
namespace {

// Splits s after at most `width` columns; at least one character goes to
// the head so that a character wider than `width` cannot stall the caller.
void SplitAtWidth(const std::string& s, int width, std::string* head, std::string* tail) {
  head->clear();
  tail->clear();
  int used = 0;
  bool full = false;
  bool any = false;
  ForEachCell(s, [&](std::string_view bytes, int w, bool escape) {
    if (full) {
      tail->append(bytes);
      return;
    }
    if (!escape && any && used + w > width) {
      full = true;
      tail->append(bytes);
      return;
    }
    head->append(bytes);
    used += w;
    if (!escape && w > 0) any = true;
  });
}

class Wrapper {
 public:
  explicit Wrapper(int width) : width_(width) {}

  void AddSpaces(std::string_view bytes, int w) {
    spaces_.append(bytes);
    spaces_w_ += w;
  }
  void AddWordCell(std::string_view bytes, int w) {
    word_.append(bytes);
    word_w_ += w;
  }

  // Places the pending spaces and word on the current line or a new one.
  void FlushWord() {
    if (word_.empty()) return;
    if (!started_) {
      cur_ = spaces_ + word_;  // the line's own indent
      cur_w_ = spaces_w_ + word_w_;
      started_ = true;
    } else if (cur_w_ + spaces_w_ + word_w_ <= width_) {
      cur_ += spaces_;
      cur_ += word_;
      cur_w_ += spaces_w_ + word_w_;
    } else {
      EndLine();
      cur_ = word_;
      cur_w_ = word_w_;
    }
    spaces_.clear();
    spaces_w_ = 0;
    word_.clear();
    word_w_ = 0;
    while (cur_w_ > width_) {
      std::string head;
      std::string tail;
      SplitAtWidth(cur_, width_, &head, &tail);
      if (tail.empty()) break;  // a lone character wider than the line
      lines_.push_back(std::move(head));
      cur_ = std::move(tail);
      cur_w_ = StringWidth(cur_);
    }
  }

  std::vector<std::string> Finish() {
    FlushWord();
    if (cur_w_ + spaces_w_ <= width_) cur_ += spaces_;  // trailing spaces that still fit
    lines_.push_back(std::move(cur_));
    return std::move(lines_);
  }

  bool InWord() const { return !word_.empty(); }

 private:
  void EndLine() {
    lines_.push_back(std::move(cur_));
    cur_.clear();
    cur_w_ = 0;
  }

  int width_;
  std::vector<std::string> lines_;
  std::string cur_;
  int cur_w_ = 0;
  bool started_ = false;
  std::string spaces_;
  int spaces_w_ = 0;
  std::string word_;
  int word_w_ = 0;
};

}  // namespace

std::vector<std::string> WrapLine(std::string_view line, int width) {
  if (width < 1 || StringWidth(line) <= width) return {std::string(line)};
  Wrapper wrapper(width);
  ForEachCell(line, [&](std::string_view bytes, int w, bool escape) {
    if (escape) {
      wrapper.AddWordCell(bytes, 0);  // styling travels with the next word
    } else if (bytes == " ") {
      if (wrapper.InWord()) wrapper.FlushWord();
      wrapper.AddSpaces(bytes, w);
    } else {
      wrapper.AddWordCell(bytes, w);
    }
  });
  return wrapper.Finish();
}

std::string WrapLines(std::string_view text, int width) {
  std::string out;
  bool first = true;
  for (std::string_view line : SplitLines(text)) {
    for (const std::string& piece : WrapLine(line, width)) {
      if (!first) out += '\n';
      first = false;
      out += piece;
    }
  }
  return out;
}

}  // namespace varo::tui
