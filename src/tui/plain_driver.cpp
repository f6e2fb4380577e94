/*
 * Turns successive PlainPage values into text to print, and typed lines into messages for the
 * screen. Frame compares a page with shown_, the last one it printed, and gives the whole page,
 * only the new body lines, or nothing. Read passes a typed line to Answer and puts the prompt
 * behind any reply. Both sides share choice_page_, repeat_ and mid_line_: Answer may turn the
 * choice page and ask for a reprint, which comes out only with the next Frame. Keys are taken from
 * the page passed to Read, so it must describe the screen as it stands now.
 */
#include "tui/plain_driver.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>

#include "tui/charset.h"
#include "tui/safe_text.h"
#include "tui/text_width.h"

namespace varo::tui {
namespace {

// A line as it may be printed: no escape sequence, no control character.
std::string Printable(std::string_view text) {
  std::string line = SafeLine(StripAnsi(text));
  if (AsciiMode() && !IsAscii(line)) line = ToAscii(line, AsciiForm::kReadable);
  return line;
}

bool SameLabels(const PlainPage& a, const PlainPage& b) {
  // The four-iterator form compares lengths too, so lists of 3 and 4 choices differ even when the
  // first 3 labels match.
  return std::equal(a.choices.begin(), a.choices.end(), b.choices.begin(), b.choices.end(),
                    [](const PlainChoice& x, const PlainChoice& y) { return x.label == y.label; });
}

// Whether `b` reads as the page `a` was: the keys behind a choice may change
// (a cursor moved) without a word of it changing.
bool SameShape(const PlainPage& a, const PlainPage& b) {
  // Of `back` and `submit` only whether they hold keys counts, since that is all Prompt shows of
  // them. The body is left out because Frame compares it on its own.
  return a.title == b.title && SameLabels(a, b) && a.ask == b.ask && a.question == b.question &&
         a.back.empty() == b.back.empty() && a.submit.empty() == b.submit.empty();
}

// The body lines of `next` that the operator has not read yet: what follows
// the lines both share at the seam (a log or a progress list that grew, even
// when its first lines went), else the lines that are new or changed.
std::vector<std::string> NewLines(const std::vector<std::string>& before, const std::vector<std::string>& next) {
  // The longest overlap is tried first, as a shorter one would print shared lines again: {a, b, c}
  // and {b, c, d} fail at k = 3, match at k = 2 and leave {d}. When `next` is just the tail of
  // `before`, nothing is left.
  for (size_t k = std::min(before.size(), next.size()); k > 0; --k) {
    if (std::equal(before.end() - static_cast<std::ptrdiff_t>(k), before.end(), next.begin())) {
      return {next.begin() + static_cast<std::ptrdiff_t>(k), next.end()};
    }
  }
  // Without a seam, lines are matched by count and not by place: going from {a, b} to {a, a, b}
  // yields one "a". The map's views point into `before`, which outlives it.
  std::map<std::string_view, int> seen;
  for (const std::string& line : before) ++seen[line];
  std::vector<std::string> fresh;
  for (const std::string& line : next) {
    if (auto it = seen.find(line); it != seen.end() && it->second > 0) {
      --it->second;
      continue;
    }
    fresh.push_back(line);
  }
  return fresh;
}

int PageCount(const PlainPage& page) {
  const int n = static_cast<int>(page.choices.size());
  // Rounds up: 21 choices give (21 + 9) / 10 = 3 pages. An empty list still counts as one page, so
  // the last index, PageCount - 1, is never negative.
  return std::max(1, (n + PlainDriver::kChoicesPerPage - 1) / PlainDriver::kChoicesPerPage);
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return std::string(s);
}

std::vector<Msg> Keys(const std::vector<std::string>& names) {
  std::vector<Msg> msgs;
  for (const std::string& k : names) msgs.emplace_back(KeyMsg{k});
  return msgs;
}

// The choice a line names by its number, 0 when it names none.
int ChoiceNumber(const PlainPage& page, const std::string& line) {
  int chosen = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), chosen);
  // The number must be the whole line: "2x", an empty line or a value too big for int gives 0.
  if (ec != std::errc() || end != line.data() + line.size()) return 0;
  return chosen >= 1 && chosen <= static_cast<int>(page.choices.size()) ? chosen : 0;
}

// Key names an operator may type on a page answered by keys.
bool IsKeyName(std::string_view s) {
  static constexpr std::string_view kNames[] = {"enter", "esc",  "tab",   "shift+tab", "backspace", "delete", "up",
                                                "down",  "left", "right", "home",      "end",       "pgup",   "pgdown"};
  if (std::find(std::begin(kNames), std::end(kNames), s) != std::end(kNames)) return true;
  return s.size() == 6 && s.substr(0, 5) == "ctrl+" && s[5] >= 'a' && s[5] <= 'z';
}

}  // namespace

std::string PlainDriver::Prompt(const PlainPage& page, int choice_page) {
  const std::string back = page.back.empty() ? "" : "b to go back, ";
  switch (page.ask) {
    case PlainAsk::kChoice: {
      const int n = static_cast<int>(page.choices.size());
      std::string paging;
      if (PageCount(page) > 1) {
        if (choice_page + 1 < PageCount(page)) paging += "n next page, ";
        if (choice_page > 0) paging += "p previous page, ";
      }
      const std::string range = n == 1 ? "1" : fmt::format("1-{}", n);
      const std::string enter = page.submit.empty() ? "" : "Enter to " + page.question + ", ";
      // With no choices the range above would read "1-0", so this prompt leaves it out.
      if (n == 0) return fmt::format("Type {}{}? to repeat, or q to quit: ", enter, back);
      return fmt::format("Choose {}, {}{}{}or q to quit: ", range, enter, paging, back);
    }
    case PlainAsk::kText:
    case PlainAsk::kSecret: {
      const int n = static_cast<int>(page.choices.size());
      const std::string choose = n == 0 ? "" : n == 1 ? "or choose 1, " : fmt::format("or choose 1-{}, ", n);
      return fmt::format("{} ({}{}q to quit): ", page.question, choose, back);
    }
    case PlainAsk::kEnter: return fmt::format("Press Enter to {}, {}or q to quit: ", page.question, back);
    case PlainAsk::kKeys:
      return fmt::format("Type a key (enter, up, down, tab, esc, space) or text, {}or q to quit: ", back);
    case PlainAsk::kWait: break;
  }
  // A waiting page has no prompt; from the empty text Frame and Read know that no line is left
  // open.
  return {};
}

std::string PlainDriver::Whole(const PlainPage& page) {
  std::string out = "\n";
  if (!page.title.empty()) out += "== " + Printable(page.title) + " ==\n";
  for (const std::string& line : page.body) out += Printable(line) + "\n";
  if (!page.choices.empty()) {
    // Frame clamps choice_page_ before calling this, which keeps `first` inside the list. Numbers
    // run through the whole list: with 25 choices, page index 2 prints 21 to 25.
    const int first = choice_page_ * kChoicesPerPage;
    const int last = std::min<int>(first + kChoicesPerPage, static_cast<int>(page.choices.size()));
    if (PageCount(page) > 1) {
      out += fmt::format("Choices {}-{} of {}:\n", first + 1, last, page.choices.size());
    }
    for (int i = first; i < last; ++i) {
      out += fmt::format("{}) {}\n", i + 1, Printable(page.choices[static_cast<size_t>(i)].label));
    }
  }
  return out;
}

std::string PlainDriver::Frame(const PlainPage& page) {
  std::string out;
  if (!printed_ || repeat_ || !SameShape(page, shown_)) {
    // Different labels make a new list, which starts at its first page; with the same labels the
    // operator stays on the page turned to.
    if (printed_ && !SameLabels(page, shown_)) choice_page_ = 0;
    choice_page_ = std::min(choice_page_, PageCount(page) - 1);
    out = Whole(page);
  } else if (page.body != shown_.body) {
    for (const std::string& line : NewLines(shown_.body, page.body)) out += Printable(line) + "\n";
  } else {
    // shown_ may now hold older choice keys than `page`, but they are not read from there.
    return {};
  }
  // When the screen changes while the operator has typed nothing, the cursor still stands behind
  // the prompt, so that line is ended first.
  if (mid_line_) out.insert(0, "\n");
  const std::string prompt = Printable(Prompt(page, choice_page_));
  out += prompt;
  mid_line_ = !prompt.empty();
  printed_ = true;
  repeat_ = false;
  shown_ = page;
  return out;
}

PlainAnswer PlainDriver::Read(const PlainPage& page, std::string_view raw) {
  mid_line_ = false;  // the operator's Enter ended the prompt's line
  PlainAnswer answer = Answer(page, raw);
  // Only a reply is printed at once and needs the prompt again; messages and Repeat show their
  // effect through the next Frame.
  if (!answer.reply.empty()) {
    const std::string prompt = Printable(Prompt(page, choice_page_));
    answer.reply = Printable(answer.reply) + "\n" + prompt;
    mid_line_ = !prompt.empty();
  }
  return answer;
}

PlainAnswer PlainDriver::Answer(const PlainPage& page, std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  const std::string line = Trimmed(raw);
  PlainAnswer answer;
  // The commands are matched before page.ask is looked at, so they work on each kind of page, a
  // waiting one included.
  if (line == "?") {
    Repeat();
    return answer;
  }
  if (line == "q") {
    answer.leave = true;
    return answer;
  }
  if (line == "b") {
    if (page.back.empty()) {
      answer.reply = "There is no way back from here.";
    } else {
      answer.msgs = Keys(page.back);
    }
    return answer;
  }
  switch (page.ask) {
    case PlainAsk::kChoice: {
      const int n = static_cast<int>(page.choices.size());
      if (line.empty()) {
        if (!page.submit.empty()) answer.msgs = Keys(page.submit);
        else Repeat();
        return answer;
      }
      // "n" and "p" count only where Prompt offers them; on the last page "n" falls through and is
      // answered as not a choice. Repeat is needed because turning the page changes nothing that
      // Frame compares.
      if ((line == "n" && choice_page_ + 1 < PageCount(page)) || (line == "p" && choice_page_ > 0)) {
        choice_page_ += line == "n" ? 1 : -1;
        Repeat();
        return answer;
      }
      if (const int chosen = ChoiceNumber(page, line); chosen > 0) {
        answer.msgs = Keys(page.choices[static_cast<size_t>(chosen - 1)].keys);
        return answer;
      }
      answer.reply = n == 0 ? "Nothing to choose here." : fmt::format("Not a choice: {}.", Printable(line));
      return answer;
    }
    case PlainAsk::kText:
    case PlainAsk::kSecret:
      // A number picks a choice only when it is in range: with 2 choices "2" picks the second,
      // while "7" goes in as text.
      if (const int chosen = ChoiceNumber(page, line); chosen > 0) {
        answer.msgs = Keys(page.choices[static_cast<size_t>(chosen - 1)].keys);
        return answer;
      }
      // Spaces around a text may belong to it (a password): the line as typed.
      if (!line.empty()) {
        // The keys clear the input first. The text follows as one paste, so an answer such as "up"
        // is not taken for a key.
        answer.msgs = Keys({"end", "ctrl+u"});
        answer.msgs.emplace_back(PasteMsg{std::string(raw)});
      }
      // Follows the text, or goes alone after an empty line.
      for (Msg& m : Keys(page.submit)) answer.msgs.push_back(std::move(m));
      return answer;
    case PlainAsk::kEnter:
      if (line.empty()) {
        answer.msgs = Keys(page.submit);
      } else {
        // Text is refused here, so a stray word does not set off what Enter does.
        answer.reply = "Press Enter to " + Printable(page.question) + ".";
      }
      return answer;
    case PlainAsk::kKeys:
      if (line.empty()) {
        answer.msgs = Keys({"enter"});
      } else if (line == "space") {
        // The word stands in for the key because Trimmed makes a typed blank an empty line, which
        // is sent as Enter.
        answer.msgs = Keys({" "});
      } else if (IsKeyName(line)) {
        answer.msgs = Keys({line});
      } else {
        answer.msgs.emplace_back(PasteMsg{line});
      }
      return answer;
    case PlainAsk::kWait: answer.reply = "Please wait."; return answer;
  }
  return answer;
}

}  // namespace varo::tui
