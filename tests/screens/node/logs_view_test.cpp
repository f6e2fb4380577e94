#include "screens/node/logs_view.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/sandbox.h"
#include "support/screen_fixture.h"
#include "tui/plain_driver.h"
#include "tui/text_width.h"

namespace varo::screens {
namespace {

using testing::ExpectFitsShowing;
using testing::HasLine;
using testing::PlainLines;
using Kind = tui::Cmd::Kind;

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// In nanoseconds, like LogLine::timeNs. It falls on midnight UTC, so a row's clock is the line's
// offset: 89 seconds reads 00:01:29.
constexpr std::int64_t kBase = 1767225600LL * 1000000000;  // 2026-01-01T00:00:00Z

struct ViewFixture {
  // Declared first so that the zone is set before the view is built and restored after it is
  // destroyed; the expected clock texts hold only in UTC.
  testing::ScopedEnv tz{"TZ", "UTC"};
  std::shared_ptr<LogFeed> feed = std::make_shared<LogFeed>();
  LogsView view{Installation{}, feed, nullptr};
  std::uint64_t seq = 0;

  ViewFixture() { view.Update(tui::WindowSizeMsg{80, 24}); }
  // One batch: `n` lines per container, container c's line i at second
  // 3*i + c, text "<name> line <i>".
  void Lines(int n, int from = 0) {
    LogsView::logBatchMsg msg;
    msg.screen = view.id;
    for (int i = from; i < from + n; ++i) {
      for (int c = 0; c < 3; ++c) {
        LogLine l;
        l.container = c;
        // The counter lives in the fixture, so a later batch continues the numbering instead of
        // reusing it.
        l.seq = ++seq;
        l.timeNs = kBase + (3LL * i + c) * 1000000000;
        l.text = std::string(requiredContainers[static_cast<std::size_t>(c)]) + " line " + std::to_string(i);
        msg.batch.lines.push_back(l);
      }
    }
    Step step = view.Update(msg);
    EXPECT_EQ(step.cmd.kind(), Kind::kRun);  // the wait for the next batch
  }
  Step Key(const std::string& k) { return view.Update(tui::KeyMsg{k}); }
  std::vector<std::string> LogRows() const {
    std::vector<std::string> rows;
    for (const auto& l : PlainLines(view.View())) {
      // A log row is known by the colons of its HH:MM:SS clock. The size test comes first because
      // shorter lines have no such positions to index.
      if (l.size() > 9 && l[2] == ':' && l[5] == ':') rows.push_back(l);
    }
    return rows;
  }
};

TEST(LogsViewTest, ShowsAllThreeMergedAndFitsTheWindow) {
  ViewFixture f;
  EXPECT_TRUE(HasLine(f.view.View(), "Waiting for log lines..."));
  f.Lines(30);
  const std::string view = f.view.View();
  ExpectFitsShowing(view, 80, 24,
                    {"VARO Node Logs", "[4 all three]", "1 nodekeeper", "2 system-agent", "3 watchtower",
                     "Following new lines", "90 lines", "PgUp/PgDn/Home/End: Scroll", "Esc: Back"});
  const auto rows = f.LogRows();
  ASSERT_FALSE(rows.empty());
  // The newest lines, in time order, each with its time and container.
  EXPECT_EQ(rows.back(), "00:01:29 watchtower   watchtower line 29");
  EXPECT_EQ(rows[rows.size() - 2], "00:01:28 system-agent system-agent line 29");
  EXPECT_EQ(rows[rows.size() - 3], "00:01:27 nodekeeper   nodekeeper line 29");
  // Small and large windows.
  for (auto [w, h] : {std::pair{80, 24}, std::pair{40, 15}, std::pair{200, 60}}) {
    // The same view is resized, so its layout has to follow the latest size and not the first.
    f.view.Update(tui::WindowSizeMsg{w, h});
    ExpectFitsShowing(f.view.View(), w, h, {"VARO Node Logs", "all three", "Esc: Back"});
  }
}

TEST(LogsViewTest, ChoosesAContainer) {
  ViewFixture f;
  f.Lines(3);
  struct Case {
    const char* key;
    int selected;
    const char* only;  // every row is this container's
  } cases[] = {
      {"1", 0, "nodekeeper"},           {"tab", 1, "system-agent"},     {"tab", 2, "watchtower"},
      {"tab", kAllContainers, nullptr}, {"tab", 0, "nodekeeper"},       {"shift+tab", kAllContainers, nullptr},
      {"3", 2, "watchtower"},           {"4", kAllContainers, nullptr},
  };
  for (const auto& c : cases) {
    f.Key(c.key);
    EXPECT_EQ(f.view.selected, c.selected) << c.key;
    const auto rows = f.LogRows();
    EXPECT_EQ(rows.size(), c.only ? 3u : 9u) << c.key;
    if (c.only) {
      for (const auto& r : rows) EXPECT_EQ(r.substr(9, std::string(c.only).size()), c.only) << c.key;
    }
  }
}

TEST(LogsViewTest, ScrollingPausesAndEndFollows) {
  ViewFixture f;
  f.Lines(100);  // 300 lines
  const std::string newest = f.LogRows().back();
  f.Key("pgup");
  EXPECT_FALSE(f.view.following);
  EXPECT_TRUE(HasLine(f.view.View(), "Paused (End: follow)"));
  const auto paused = f.LogRows();
  EXPECT_NE(paused.back(), newest);
  // New lines while paused leave the view where it is.
  f.Lines(5, 100);
  EXPECT_EQ(f.LogRows(), paused);
  f.Key("home");
  const auto first = f.LogRows();
  EXPECT_EQ(first.front(), "00:00:00 nodekeeper   nodekeeper line 0");
  // A page down moves by the lines shown (line k is at second k).
  const int page = static_cast<int>(first.size());
  f.Key("pgdown");
  // From the top, one page down puts line number page first: with 15 rows shown it would read
  // 00:00:15.
  EXPECT_EQ(f.LogRows().front().substr(0, 8), fmt::format("00:{:02}:{:02}", page / 60, page % 60));
  f.Key("end");
  EXPECT_TRUE(f.view.following);
  EXPECT_EQ(f.LogRows().back(), "00:05:14 watchtower   watchtower line 104");
  // Paging down to the bottom follows again.
  f.Key("pgup");
  f.Key("pgdown");
  EXPECT_TRUE(f.view.following);
}

TEST(LogsViewTest, FiltersByText) {
  ViewFixture f;
  f.Lines(20);
  f.Key("/");
  EXPECT_TRUE(f.view.editingFilter);
  // Keys arrive one at a time, and the odd capitals show that matching ignores case while the text
  // is displayed as typed.
  for (const char* k : {"L", "i", "N", "e", " ", "1", "7"}) f.Key(k);
  EXPECT_TRUE(HasLine(f.view.View(), "Filter: LiNe 17"));
  EXPECT_TRUE(HasLine(f.view.View(), "Enter: Apply filter"));
  f.Key("enter");
  EXPECT_FALSE(f.view.editingFilter);
  EXPECT_EQ(f.view.filter, "LiNe 17");
  EXPECT_EQ(f.LogRows(), (std::vector<std::string>{"00:00:51 nodekeeper   nodekeeper line 17",
                                                   "00:00:52 system-agent system-agent line 17",
                                                   "00:00:53 watchtower   watchtower line 17"}));
  EXPECT_TRUE(HasLine(f.view.View(), "Filter: \"LiNe 17\""));
  f.Key("/");
  f.Key("x");
  f.Key("esc");  // clears the filter, does not leave the view
  EXPECT_TRUE(f.view.filter.empty());
  EXPECT_EQ(f.LogRows().back(), "00:00:59 watchtower   watchtower line 19");
  f.Key("/");
  f.Key("z");
  f.Key("enter");
  EXPECT_TRUE(HasLine(f.view.View(), "No line contains the filter text."));
}

// Text from the containers cannot reach the terminal as control sequences,
// nor can a reader's error; another view's batch is dropped.
TEST(LogsViewTest, OutsideTextIsMadeSafe) {
  ViewFixture f;
  LogsView::logBatchMsg msg;
  msg.screen = f.view.id;
  LogLine l;
  l.timeNs = kBase;
  l.text = "\x1b[2J\x1b]0;owned\x07 red\ttab";
  msg.batch.lines.push_back(l);
  // A right-to-left override and a zero-width space would make the line
  // read otherwise than it is.
  l.timeNs = kBase + 1;
  l.text = "upload \u202egpj.exe\u202c by ad\u200bmin";
  msg.batch.lines.push_back(l);
  msg.batch.errors[1] = "[E4006] Failed to read container logs: system-agent: \x1b[31mboom";
  f.view.Update(msg);
  const std::string view = f.view.View();
  EXPECT_EQ(view.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(view.find("\x1b]0"), std::string::npos);
  EXPECT_TRUE(HasLine(view, "^[[2J^[]0;owned^G red tab"));
  EXPECT_TRUE(HasLine(view, "upload <U+202E>gpj.exe<U+202C> by ad<U+200B>min"));
  EXPECT_EQ(view.find("\u202e"), std::string::npos);
  EXPECT_TRUE(HasLine(view, "system-agent: ^[[31mboom"));
  LogsView::logBatchMsg other = msg;
  other.screen = f.view.id + 1;
  other.batch.errors = {};
  EXPECT_FALSE(f.view.Update(other).cmd);
  EXPECT_TRUE(HasLine(f.view.View(), "boom"));
}

TEST(LogsViewTest, EscReturnsToThePanelCtrlCQuits) {
  ViewFixture f;
  f.view.installation.Installed = true;
  // The quit command is only inspected, not run, so the view can still take esc.
  EXPECT_EQ(f.Key("ctrl+c").cmd.kind(), Kind::kQuit);
  Step back = f.Key("esc");
  ASSERT_NE(testing::GoesTo<ToPanel>(back), nullptr);
  EXPECT_TRUE(testing::GoesTo<ToPanel>(back)->installation.Installed);
  EXPECT_EQ(testing::CmdKinds(back.cmd), (std::vector<Kind>{Kind::kClearScreen}));
}

// A closed feed (the view went away) ends the wait without a message.
TEST(LogsViewTest, WaitEndsWhenTheFeedCloses) {
  auto feed = std::make_shared<LogFeed>();
  auto view = std::make_unique<LogsView>(Installation{}, feed, nullptr);
  tui::Cmd wait = view->Init();
  view.reset();
  // The command outlives the view that made it, so it must end through the closed feed instead of
  // blocking.
  EXPECT_TRUE(wait.Execute().empty());
}

// In the plain line mode the view prints its last lines, then each new one
// once as it comes (however the window of kept lines moves), and Enter goes
// back to the panel.
TEST(LogsViewTest, PlainPagePrintsTheLastLinesThenEachNewOneOnce) {
  ViewFixture f;
  tui::PlainDriver driver;
  f.Lines(10);  // 30 lines, all three containers
  const std::string first = driver.Frame(f.view.Plain());
  EXPECT_EQ(CountOf(first, " line "), 20u) << first;
  EXPECT_NE(first.find("00:00:29 watchtower watchtower line 9\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("nodekeeper line 3\n"), std::string::npos) << first;  // older than the last 20

  f.Lines(2, 10);
  const std::string next = driver.Frame(f.view.Plain());
  EXPECT_EQ(CountOf(next, " line "), 6u) << next;
  EXPECT_EQ(next.find("line 9"), std::string::npos) << next;
  EXPECT_NE(next.find("nodekeeper nodekeeper line 10\n"), std::string::npos) << next;
  EXPECT_EQ(driver.Frame(f.view.Plain()), "");

  // Another container: its own last lines, printed afresh.
  const tui::PlainPage page = f.view.Plain();
  const tui::PlainAnswer pick = driver.Read(page, "1");  // the first choice: nodekeeper
  for (const tui::Msg& m : pick.msgs) f.view.Update(m);
  const std::string keeper = driver.Frame(f.view.Plain());
  EXPECT_NE(keeper.find("== VARO Node Logs: nodekeeper =="), std::string::npos) << keeper;
  EXPECT_EQ(keeper.find("watchtower line"), std::string::npos) << keeper;

  const tui::PlainAnswer enter = driver.Read(f.view.Plain(), "");
  ASSERT_EQ(enter.msgs.size(), 1u);
  const Step step = f.view.Update(enter.msgs[0]);
  ASSERT_TRUE(step.go.has_value());
  EXPECT_TRUE(std::holds_alternative<ToPanel>(*step.go));
}

}  // namespace
}  // namespace varo::screens
