#include "tui/plain_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varo::tui {
namespace {

PlainPage Menu() {
  PlainPage page;
  page.title = "Main Menu";
  page.body = {"Device: 42"};
  page.choices = {{"What is VARO?", {"enter"}},
                  {"Setup VARO Node", {"down", "enter"}},
                  {"Exit", {"down", "down", "enter"}}};
  return page;
}

// What an answer sends, as "[key]" and "paste(text)".
std::string Sent(const PlainAnswer& answer) {
  std::string out;
  for (const Msg& m : answer.msgs) {
    if (const auto* k = m.As<KeyMsg>()) out += "[" + k->key + "]";
    if (const auto* p = m.As<PasteMsg>()) out += "paste(" + p->text + ")";
  }
  if (answer.leave) out += "leave";
  return out;
}

TEST(PlainDriverTest, PrintsTheWholePageOnceThenNothingWhileItStaysTheSame) {
  PlainDriver driver;
  const std::string first = driver.Frame(Menu());
  EXPECT_EQ(first,
            "\n== Main Menu ==\nDevice: 42\n1) What is VARO?\n2) Setup VARO Node\n3) Exit\n"
            "Choose 1-3, or q to quit: ");
  EXPECT_EQ(driver.Frame(Menu()), "");
  PlainPage moved = Menu();  // the screen's cursor moved: other keys, the same words
  moved.choices[0].keys = {"up", "enter"};
  EXPECT_EQ(driver.Frame(moved), "");
  driver.Repeat();
  EXPECT_EQ(driver.Frame(Menu()), "\n" + first);  // after the prompt: a line of its own
}

TEST(PlainDriverTest, NothingPrintedHoldsAControlCharacter) {
  PlainDriver driver;
  PlainPage page = Menu();
  page.title = "\x1b[31mred\x1b[0m";
  page.body = {"file \x1b]0;owned\x07 name", "bell\a and \x9b csi"};
  page.choices[0].label = "\x1b[2Jclear";
  const std::string out = driver.Frame(page);
  for (char c : out) {
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << "byte " << int(b) << " in " << out;
  }
  EXPECT_NE(out.find("== red =="), std::string::npos) << out;
}

TEST(PlainDriverTest, ABodyThatChangesPrintsOnlyItsNewLines) {
  struct Case {
    const char* what;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::string printed;
  };
  const Case cases[] = {
      {"a log that grew", {"a", "b"}, {"a", "b", "c", "d"}, "c\nd\n"},
      {"a log window that slid", {"a", "b", "c"}, {"b", "c", "d"}, "d\n"},
      {"a state that changed",
       {"Copy files: done", "Start: waiting"},
       {"Copy files: done", "Start: in progress"},
       "Start: in progress\n"},
      {"a repeated line that came again", {"x", "x"}, {"x", "x", "x"}, "x\n"},
  };
  for (const Case& c : cases) {
    PlainDriver driver;
    PlainPage page;
    page.title = "Setting up";
    page.ask = PlainAsk::kWait;
    page.body = c.before;
    driver.Frame(page);
    page.body = c.after;
    EXPECT_EQ(driver.Frame(page), c.printed) << c.what;
  }
  // A page that asks something asks again under the new lines.
  PlainDriver driver;
  PlainPage page = Menu();
  driver.Frame(page);
  page.body.push_back("Status: Running");
  EXPECT_EQ(driver.Frame(page), "\nStatus: Running\nChoose 1-3, or q to quit: ");
}

TEST(PlainDriverTest, LinesBecomeTheKeysOfTheChoiceOrTheirCommand) {
  PlainPage text;
  text.title = "Login";
  text.ask = PlainAsk::kText;
  text.question = "Username";
  text.submit = {"tab"};
  text.back = {"esc"};
  text.choices = {{"Trust self-signed certificates", {" "}}};
  PlainPage enter;
  enter.ask = PlainAsk::kEnter;
  enter.question = "go back";
  enter.submit = {"esc"};
  PlainPage keys;
  keys.ask = PlainAsk::kKeys;
  struct Case {
    const PlainPage& page;
    const char* line;
    const char* sent;
    bool replied;
  };
  const PlainPage menu = Menu();
  const Case cases[] = {
      {menu, "2", "[down][enter]", false},
      {menu, " 3 \r", "[down][down][enter]", false},
      {menu, "q", "leave", false},
      {menu, "4", "", true},
      {menu, "0", "", true},
      {menu, "2x", "", true},
      {menu, "b", "", true},  // the menu has no way back
      {text, " pass word ", "[end][ctrl+u]paste( pass word )[tab]", false},
      {text, "", "[tab]", false},  // keeps what the input holds
      {text, "1", "[ ]", false},   // a number is the choice
      {text, "b", "[esc]", false},
      {enter, "", "[esc]", false},
      {enter, "yes", "", true},
      {keys, "down", "[down]", false},
      {keys, "space", "[ ]", false},
      {keys, "", "[enter]", false},
      {keys, "hello", "paste(hello)", false},
  };
  for (const Case& c : cases) {
    PlainDriver driver;
    driver.Frame(c.page);
    const PlainAnswer answer = driver.Read(c.page, c.line);
    EXPECT_EQ(Sent(answer), c.sent) << "line \"" << c.line << "\"";
    EXPECT_EQ(!answer.reply.empty(), c.replied) << "line \"" << c.line << "\": " << answer.reply;
    if (c.replied) {
      EXPECT_NE(answer.reply.find(PlainDriver::Prompt(c.page, 0)), std::string::npos) << answer.reply;
    }
  }
}

TEST(PlainDriverTest, QuestionMarkPrintsThePageAgain) {
  PlainDriver driver;
  const PlainPage page = Menu();
  driver.Frame(page);
  EXPECT_EQ(Sent(driver.Read(page, "?")), "");
  EXPECT_NE(driver.Frame(page).find("== Main Menu =="), std::string::npos);
}

TEST(PlainDriverTest, LongListsShowTenChoicesAPageAndEveryNumberStaysValid) {
  PlainPage page;
  page.title = "Files";
  for (int i = 1; i <= 25; ++i) page.choices.push_back({"file" + std::to_string(i), {"k" + std::to_string(i)}});
  PlainDriver driver;
  std::string out = driver.Frame(page);
  EXPECT_NE(out.find("Choices 1-10 of 25:\n1) file1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("11) file11"), std::string::npos) << out;
  EXPECT_NE(out.find("Choose 1-25, n next page, or q to quit: "), std::string::npos) << out;

  EXPECT_EQ(Sent(driver.Read(page, "n")), "");
  out = driver.Frame(page);
  EXPECT_NE(out.find("Choices 11-20 of 25:\n11) file11\n"), std::string::npos) << out;
  EXPECT_NE(out.find("n next page, p previous page"), std::string::npos) << out;
  EXPECT_EQ(Sent(driver.Read(page, "3")), "[k3]");
  EXPECT_EQ(Sent(driver.Read(page, "n")), "");
  out = driver.Frame(page);
  EXPECT_NE(out.find("21) file21"), std::string::npos) << out;
  EXPECT_EQ(out.find("n next page"), std::string::npos) << out;
  EXPECT_FALSE(driver.Read(page, "n").reply.empty());  // no page after the last
}

}  // namespace
}  // namespace varo::tui
