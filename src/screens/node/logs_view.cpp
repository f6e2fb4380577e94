/*
 * Shows container logs that a follower writes into a feed shared with the view. A wait command
 * takes one batch from the feed, Update adds it to the buffer and returns the next wait, so
 * exactly that return keeps the stream going. What is visible comes from shown(), a cached
 * selection by container and filter, and from either following the end or holding a position in
 * top. View and Plain both draw from that selection, the first as a window of rows, the second as
 * a growing list.
 */
#include "screens/node/logs_view.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <csignal>

#include "node/types.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "tui/charset.h"
#include "tui/safe_text.h"
#include "tui/text_width.h"

namespace varo::screens {

namespace {

constexpr std::string_view kHeaderText = "  VARO Node Activator  ";
constexpr std::string_view kTitle = "VARO Node Logs";
// Batches come at most this often, however fast a container writes.
constexpr std::chrono::milliseconds kGather{50};

// The leading number is the key that picks the choice, so choice 0 starts with "1". Plain cuts off
// the first two characters to get the bare name, so the prefix must stay one digit and one space.
std::string ChoiceLabel(int choice) {
  if (choice == kAllContainers) return "4 all three";
  return fmt::format("{} {}", choice + 1, requiredContainers.at(static_cast<std::size_t>(choice)));
}

// The local time of day of a line, "--:--:--" when it had none.
std::string TimeOfDay(std::int64_t ns) {
  if (ns == 0) return "--:--:--";
  const time_t secs = static_cast<time_t>(ns / 1000000000);
  struct tm tm {};
  if (::localtime_r(&secs, &tm) == nullptr) return "--:--:--";
  return fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

LogsView::LogsView(Installation inst, std::shared_ptr<LogFeed> feed, std::unique_ptr<ContainerLogFollower> follower)
    : installation(std::move(inst)), feed_(std::move(feed)), follower_(std::move(follower)) {
  filterInput.prompt = "Filter: ";
  filterInput.SetCharLimit(200);
}

LogsView::~LogsView() {
  // Closing the feed first ends a wait still in progress, which then returns no message. That
  // command holds its own reference to the feed, so it may finish after the view is gone.
  feed_->Close();
  follower_.reset();  // wakes and joins every reader; their children are gone
}

tui::Cmd LogsView::waitForLogs() const {
  // Captures copies of the feed pointer and the identity, not the view, because the command can
  // outlive it.
  return tui::Cmd([feed = feed_, screen = id]() -> tui::Msg {
    auto batch = feed->Take(kGather);
    if (!batch) return {};
    return logBatchMsg{screen, std::move(*batch)};
  });
}

Step LogsView::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    filterInput.SetWidth(std::max(width - 12, 10));
    return {};
  }
  if (auto batch = msg.As<logBatchMsg>()) {
    // No new wait is issued for a batch of another view, so the chain of that view ends here.
    if (batch->screen != id) return {};
    // While paused the view stays on the same line, even when old lines
    // are dropped above it.
    std::uint64_t anchor = 0;
    // Remembers the sequence number and not the pointer, since adding lines can drop the one it
    // points to. If the line is gone afterwards, top falls back to 0, the oldest line left.
    if (!following && top < static_cast<int>(shown().size())) anchor = shown()[static_cast<std::size_t>(top)]->seq;
    for (const LogLine& line : batch->batch.lines) buffer.Add(line);
    // Replaces the whole set, so an error that has ended disappears with the next batch.
    errors = batch->batch.errors;
    if (!following) {
      const auto& now = shown();
      auto it = std::find_if(now.begin(), now.end(), [&](const LogLine* l) { return l->seq == anchor; });
      top = it == now.end() ? 0 : static_cast<int>(it - now.begin());
    }
    return waitForLogs();
  }
  // Must come before handleKey, or typing "q", "/" or a digit into the filter would leave the page
  // or switch containers. Batches and window sizes are handled above and keep working while the
  // operator types.
  if (editingFilter && (msg.Is<tui::KeyMsg>() || msg.Is<tui::PasteMsg>())) {
    const auto key = msg.As<tui::KeyMsg>();
    if (key && key->key == "ctrl+c") return Interrupt(SIGINT);
    if (key && (key->key == "enter" || key->key == "esc")) {
      // Esc removes the applied filter too; it does not restore the earlier one. Following resumes
      // because top was a position in the old selection.
      filter = key->key == "enter" ? filterInput.Value() : std::string();
      editingFilter = false;
      filterInput.Blur();
      following = true;
      return {};
    }
    return filterInput.Update(msg);
  }
  if (auto key = msg.As<tui::KeyMsg>()) return handleKey(key->key);
  return {};
}

void LogsView::choose(int choice) {
  selected = choice;
  following = true;
}

Step LogsView::handleKey(const std::string& k) {
  if (k == "ctrl+c") return Interrupt(SIGINT);
  if (k == "esc" || k == "q") {
    return Go(ToPanel{installation}, tui::ClearScreen());
  }
  if (k == "tab") choose((selected + 1) % 4);
  // Adding 3 modulo 4 steps back by one without going negative: 0 becomes 3.
  if (k == "shift+tab") choose((selected + 3) % 4);
  if (k.size() == 1 && k[0] >= '1' && k[0] <= '4') choose(k[0] - '1');
  if (k == "/") {
    editingFilter = true;
    filterInput.SetValue(filter);
    filterInput.Focus();
  }
  const int page = pageLines();
  const int size = static_cast<int>(shown().size());
  const int bottom = std::max(size - page, 0);
  auto scroll = [&](int by) {
    // With 100 lines and a page of 20, bottom is 80: PgUp while following goes to 60 and pauses,
    // PgDn returns to 80 and follows again. The stored top is capped first, as the selection or
    // the page size may have changed since it was set.
    const int from = following ? bottom : std::min(top, bottom);
    top = std::clamp(from + by, 0, bottom);
    // Scrolling up pauses the follow; reaching the bottom again resumes it.
    following = top >= bottom;
  };
  if (k == "pgup") scroll(-page);
  if (k == "pgdown") scroll(page);
  if (k == "up") scroll(-1);
  if (k == "down") scroll(1);
  if (k == "home") {
    top = 0;
    // When everything fits on one page there is nothing to pause on.
    following = bottom == 0;
  }
  if (k == "end") following = true;
  return {};
}

const std::vector<const LogLine*>& LogsView::shown() const {
  // The cached pointers refer to lines held by the buffer, so they are selected again after each
  // buffer change and must not be kept across an Add.
  if (shownVersion_ != buffer.Version() || shownChoice_ != selected || shownFilter_ != filter) {
    shown_ = buffer.Select(selected, filter);
    shownVersion_ = buffer.Version();
    shownChoice_ = selected;
    shownFilter_ = filter;
  }
  return shown_;
}

std::string LogsView::renderLines(int lines) const {
  const auto& all = shown();
  const int size = static_cast<int>(all.size());
  const int bottom = std::max(size - lines, 0);
  const int first = following ? bottom : std::min(top, bottom);
  const int cut = width > 0 ? width : 80;
  std::string out;
  // Produces exactly the requested number of rows, leaving those past the end blank. With 12 lines
  // and 5 rows while following, first is 7 and rows 7 to 11 are drawn.
  for (int i = 0; i < lines; ++i) {
    if (i > 0) out += '\n';
    if (size == 0 && i == 0) {
      out += MutedStyle.Render(filter.empty() ? "Waiting for log lines..." : "No line contains the filter text.");
      continue;
    }
    if (first + i >= size) continue;
    const LogLine& l = *all[static_cast<std::size_t>(first + i)];
    const std::string text = fmt::format("{} {:<12} {}", TimeOfDay(l.timeNs),
                                         requiredContainers.at(static_cast<std::size_t>(l.container)),
                                         tui::SafeLine(l.text));
    out += tui::TruncateWidth(text, cut);
  }
  return out;
}

std::vector<ScreenBlock> LogsView::blocks() const {
  std::vector<ScreenBlock> out = PageTop(kHeaderText, kTitle, width);
  std::vector<std::string> choices;
  for (int c = 0; c < 4; ++c) {
    const std::string label = ChoiceLabel(c);
    // Brackets take the place of the spaces around the other labels, so moving the selection does
    // not shift the row.
    choices.push_back(c == selected ? SelectedMenuItemStyle.Padding(0, 0).MarginLeft(0).Render("[" + label + "]")
                                    : " " + label + " ");
  }
  out.push_back(Essential(JoinWithin(choices, " ", width)));
  const int size = static_cast<int>(shown().size());
  std::string state = following ? "Following new lines" : "Paused (End: follow)";
  if (!filter.empty()) state += " • Filter: \"" + tui::SafeLine(filter) + "\"";
  state += fmt::format(" • {} line{}", size, size == 1 ? "" : "s");
  out.push_back(Essential(MutedStyle.Render(Spell(state))));
  for (const std::string& e : errors) {
    if (!e.empty()) out.push_back(Essential(ErrorStyle.Render(tui::SafeLine(e))));
  }
  out.push_back(Blank());
  // The layout decides the number of rows and passes it to the callback. The callback captures
  // this, so the blocks must not outlive the view.
  out.push_back(Scrollable(0, 5, 0, [this](int lines) { return renderLines(lines); }));
  if (editingFilter) {
    out.push_back(Essential(filterInput.View()));
    out.push_back(Essential(RenderHelp("Enter: Apply filter • Esc: Clear filter • Ctrl+C: Quit", width)));
  } else {
    out.push_back(Essential(HelpStyle.Render(
        JoinWithin({"Tab/1-4: Container", "PgUp/PgDn/Home/End: Scroll", "/: Filter", "Esc: Back", "Ctrl+C: Quit"},
                   tui::AsciiMode() ? " | " : " • ", width))));
  }
  return out;
}

int LogsView::pageLines() const {
  if (height < 1) return 20;
  // Measures the same blocks View draws, so a page key moves by the rows really on screen.
  const std::vector<int> heights = ScrollableHeights(blocks(), width, height);
  return heights.empty() ? 20 : std::max(heights.front(), 1);
}

std::string LogsView::View() const { return FitScreen(blocks(), width, height); }

tui::PlainPage LogsView::Plain() const {
  // The last lines when the page first shows, then every line after them.
  constexpr std::size_t kFirstLines = 20;
  // Bounds what one frame compares; a flood prints its latest lines.
  constexpr std::size_t kMostLines = 500;
  tui::PlainPage page;
  page.title = std::string(kTitle) + ": " + ChoiceLabel(selected).substr(2) +
               (filter.empty() ? "" : ", filter \"" + filter + "\"");
  if (editingFilter) {
    page.ask = tui::PlainAsk::kText;
    page.question = "Show only the lines that contain (Enter keeps the filter)";
    page.submit = {"enter"};
    page.back = {"esc"};
    return page;
  }
  for (const std::string& e : errors) {
    if (!e.empty()) page.body.push_back(e);
  }
  const auto& all = shown();
  // A changed choice or filter starts the list again at the twentieth line from the end, which is
  // index 80 of 100. With no lines yet the start is 0, so everything that arrives later is
  // included.
  if (plainChoice_ != selected || plainFilter_ != filter) {
    plainChoice_ = selected;
    plainFilter_ = filter;
    plainFrom_ = all.size() > kFirstLines ? all[all.size() - kFirstLines]->seq : (all.empty() ? 0 : all.front()->seq);
  }
  // Searching for this number or a later one still finds a start when the remembered line has been
  // dropped.
  auto from = std::find_if(all.begin(), all.end(), [&](const LogLine* l) { return l->seq >= plainFrom_; });
  if (all.end() - from > static_cast<std::ptrdiff_t>(kMostLines)) from = all.end() - kMostLines;
  if (all.empty())
    page.body.emplace_back(filter.empty() ? "Waiting for log lines..." : "No line contains the filter text.");
  for (auto it = from; it != all.end(); ++it) {
    const LogLine& l = **it;
    page.body.push_back(fmt::format("{} {} {}", TimeOfDay(l.timeNs),
                                    requiredContainers.at(static_cast<std::size_t>(l.container)), l.text));
  }
  for (int c = 0; c < 4; ++c) {
    if (c == selected) continue;
    page.choices.push_back({"Show " + ChoiceLabel(c).substr(2), {std::to_string(c + 1)}});
  }
  page.choices.push_back({"Filter the lines by a text", {"/"}});
  // Replays the keys of the full screen: "/" opens the filter and Esc there clears it.
  if (!filter.empty()) page.choices.push_back({"Clear the filter", {"/", "esc"}});
  page.question = "return to the management panel";
  page.submit = {"esc"};
  page.back = {"esc"};
  return page;
}

LogsViewStart NewLogsView(const Installation& installation) {
  auto feed = std::make_shared<LogFeed>();
  LogSource source;
  source.localEngine = true;
  auto view = std::make_unique<LogsView>(installation, feed, std::make_unique<ContainerLogFollower>(feed, source));
  // Made before the view is moved into the result. It stands in for Init, so running both would
  // leave two waits taking batches from one feed.
  tui::Cmd cmd = view->waitForLogs();
  return {std::move(view), std::move(cmd)};
}

}  // namespace varo::screens
