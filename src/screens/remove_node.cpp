/*
 * Takes the operator through a removal in three steps held in `step`: confirmation, progress and
 * result. Update toggles the data option, feeds the typed word to the input and starts
 * performRemoval once the word matches; the command's removalCompleteMsg then moves the screen to
 * its result. View draws the page for the current step and offers FirstThatFits several layouts of
 * it, from full to compact, to suit the terminal height.
 */
#include "screens/remove_node.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/install_layout.h"
#include "node/manager.h"
#include "screens/layout.h"
#include "screens/main_menu.h"
#include "screens/management_panel.h"
#include "screens/outside_text.h"
#include "screens/screen_fit.h"
#include "screens/styles.h"
#include "screens/time_limit.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeaderText = "  REMOVE VARO NODE  ";
// Compared exactly, without trimming or case folding: "remove" or "REMOVE NOW" does not confirm.
constexpr std::string_view kConfirmWord = "REMOVE";

// Layout levels of the confirmation step, fullest first.
enum ConfirmLevel {
  // The values must rise from the fullest layout to the shortest, because viewConfirm tests them
  // with >= and <, so each level keeps the cuts of those before it. Level 3, for example, has the
  // compact box, the narrow gaps and no item list.
  kConfirmFull = 0,
  kCompactWarning = 1,
  kCompactLayout = 2,
  kNoItemList = 3,
  kShortWarning = 4,
  // The number of levels for FirstThatFits, not a layout; it has to stay last.
  kConfirmLevels = 5,
};

// The first line must make sense alone, since kShortWarning cuts the text at the first line break.
constexpr std::string_view kWarning =
    " You are about to permanently remove VARO Node from this device.\n\n This action will:\n"
    "  • Stop all running services immediately\n  • Remove Docker containers and images\n"
    "  • Delete configuration and service data\n  • Disconnect this device from the platform";

}  // namespace

RemoveNode::RemoveNode(const Installation& inst) : installation(inst), manager(NewVAROManager()) {
  confirmationInput.placeholder = "Type REMOVE to confirm";
  // The word needs 6 characters; the rest leaves room to mistype and correct.
  confirmationInput.SetCharLimit(20);
  confirmationInput.SetWidth(40);
  confirmationInput.Focus();
  // Progress lines of the removal have nowhere to go on this screen.
  manager->SetProgressCallback([](const std::string&) {});
}

std::unique_ptr<RemoveNode> NewRemoveNode(const Installation& installation) {
  return std::make_unique<RemoveNode>(installation);
}

// The tick is copied when the command is made, and the captured shared_ptr keeps the manager alive
// until the removal returns.
tui::Cmd RemoveNode::performRemoval() const {
  return tui::Cmd([manager = manager, removeData = removeDataChecked]() -> tui::Msg {
    Error err = RunWithLimit(60s, "E6001",
                             [&](const Context& ctx) { return manager->RemoveVARONode(ctx, removeData); });
    return removalCompleteMsg{err};
  });
}

tui::Step RemoveNode::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    return {};
  }
  if (auto done = msg.As<removalCompleteMsg>()) {
    // An empty text stands for success in viewComplete, so the error is reduced to its message
    // here.
    removalError = done->err ? done->err.message() : "";
    step = RemovalStepComplete;
    removing = false;
    return tui::ClearScreen();
  }
  auto key = msg.As<tui::KeyMsg>();
  // Messages that are not keys give an empty string, which matches none of the tests below and so
  // reaches the input at the end.
  const std::string k = key ? key->key : "";
  if (k == "ctrl+c") return tui::Quit();
  // Taken before the input sees it, so a space toggles the option and is not typed. The
  // confirmation word has no space, so nothing is lost.
  if (k == " ") {
    if (step == RemovalStepConfirm) removeDataChecked = !removeDataChecked;
    return {};
  }
  // "q" leaves even while the operator is typing, which does not get in the way because the word
  // contains no such letter.
  if (k == "esc" || k == "q") {
    // Leaving for another screen is refused while the command runs, so this screen is there to
    // receive the result.
    if (removing) return {};
    // A finished attempt, failed or not, leads to the main menu; cancelling at the confirmation
    // goes back to the panel with the unchanged installation.
    if (step == RemovalStepComplete) return tui::Step(NewMainMenu(), tui::ClearScreen());
    PanelStart start = NewManagementPanelCmd(installation);
    // The panel comes with a command of its own, which has to be batched with the clearing or it
    // would not run.
    return tui::Step(std::move(start.panel), tui::Batch({tui::ClearScreen(), std::move(start.cmd)}));
  }
  if (k == "enter") {
    if (step == RemovalStepComplete) return tui::Step(NewMainMenu(), tui::ClearScreen());
    if (step == RemovalStepConfirm && confirmationInput.Value() == kConfirmWord) {
      // The step changes before the command runs, so another Enter no longer passes the test above
      // and cannot start a second removal.
      step = RemovalStepProgress;
      removing = true;
      return performRemoval();
    }
  }
  // Whatever was not handled above goes to the input, including Enter with a wrong or unfinished
  // word. Later steps ignore it.
  if (step == RemovalStepConfirm) return confirmationInput.Update(msg);
  return {};
}

std::string RemoveNode::View() const {
  switch (step) {
    case RemovalStepConfirm:
      // The confirmation page is the tallest and has five layouts; the other two pages have two,
      // where level 0 is full and level 1 compact.
      return FirstThatFits(height, kConfirmLevels, [this](int l) { return viewConfirm(l); });
    case RemovalStepProgress:
      return FirstThatFits(height, 2, [this](int l) { return viewProgress(l); });
    default:
      return FirstThatFits(height, 2, [this](int l) { return viewComplete(l); });
  }
}

// Builds the page from top to bottom as one string, leaving out more as the level rises. The tick
// box, the input and the help line are drawn at every level, so the removal can be confirmed in
// the shortest layout too.
std::string RemoveNode::viewConfirm(int level) const {
  const bool compact = level >= kCompactLayout;
  // Between the groups of the compact layout one line break less.
  const char* gap = compact ? "\n" : "\n\n";
  std::string s = PageHeader(kHeaderText, width);
  s += PageTitle("WARNING: This action cannot be undone", compact) + gap;
  // At level 4 just " You are about to permanently remove VARO Node from this device." is left,
  // without the list of effects.
  const std::string warning = level >= kShortWarning ? std::string(kWarning.substr(0, kWarning.find('\n')))
                                                     : std::string(kWarning);
  s += FittedBox(BoxKind::kError, warning, width, level >= kCompactWarning) + gap;
  if (!compact) s += RenderSeparator(width) + "\n";
  if (level < kNoItemList) {
    // The subtitle's bottom margin would add lines that the compact layout is meant to save.
    s += (compact ? SubtitleStyle.MarginBottom(0) : SubtitleStyle).Render("Items to be removed:") + "\n";
    // The data path goes through OutsideText without line breaks, so a control character in it
    // cannot split the row or reach the terminal.
    for (const std::string& item :
         {std::string("VARO Node Docker containers"), std::string("VARO Node Docker images and volumes"),
          fmt::format("VARO Node configuration files ({})", OutsideText(Paths().DataDir)),
          std::string("VARO Node log files and runtime data")}) {
      s += "  " + MenuItemStyle.Render(item) + "\n";
    }
    if (!compact) s += "\n";
  }
  static const tui::Style kOptionalHeading = SubtitleStyle.Bold();
  static const tui::Style kUnticked = SelectedMenuItemStyle.Foreground(WarningColor);
  s += (compact ? kOptionalHeading.MarginBottom(0) : kOptionalHeading).Render("Optional data removal:") + "\n";
  s += (removeDataChecked ? SelectedMenuItemStyle : kUnticked)
           .Render(fmt::format("{} Also remove VARO Node operation data", removeDataChecked ? "☑" : "☐"));
  // Pieces of one line: the subtitle colour without its bottom margin.
  static const tui::Style kInline = SubtitleStyle.MarginBottom(0);
  s += kInline.Render("  (press Space to toggle)") + "\n";
  s += ErrorTextStyle.Render("Includes all historical sensor data and analytics") + gap;
  if (!compact) s += RenderSeparator(width) + "\n";
  s += kInline.Render("Type ") + ErrorStyle.Render("REMOVE") + kInline.Render(" to confirm (case sensitive):") +
       (compact ? "\n" : "\n\n");
  s += confirmationInput.View() + (compact ? "\n" : "\n\n");
  // One reading decides both the message and the help line: an empty input shows no message, "REM"
  // shows the error text, and "REMOVE" shows the confirmation and offers Enter.
  const std::string value = confirmationInput.Value();
  const bool confirmed = value == kConfirmWord;
  if (confirmed) {
    s += SuccessTextStyle.Render("Confirmation received - Press Enter to proceed");
  } else if (!value.empty()) {
    s += ErrorTextStyle.Render("Must type exactly: REMOVE");
  }
  // Added whether or not a message was drawn, so the help line keeps its place while the word is
  // typed.
  s += gap;
  s += HelpLine(confirmed ? "Space: Toggle Data Removal • Enter: PROCEED WITH REMOVAL • Esc: Cancel • Ctrl+C: Quit"
                          : "Space: Toggle Data Removal • Esc: Cancel and Return to Management • Ctrl+C: Quit",
                width);
  return s;
}

std::string RemoveNode::viewProgress(int level) const {
  const bool compact = level > 0;
  std::string s = PageHeader(kHeaderText, width);
  s += PageTitle(" Removing VARO Node", compact) + "\n\n";
  // The box below says much the same, so this line is the one dropped when space is short.
  if (!compact) s += SubtitleStyle.Render("Removal in progress...") + "\n\n";
  s += FittedBox(BoxKind::kNeutral,
                 "Stopping services and removing containers...\n\nThis may take a few moments.\n"
                 "Please do not interrupt this process.",
                 width, compact);
  s += "\n\n";
  s += SubtitleStyle.Render("Do not close this window or interrupt the process") + "\n\n";
  s += HelpLine("Please wait... Removal in progress", width);
  return s;
}

std::string RemoveNode::viewComplete(int level) const {
  const bool compact = level > 0;
  const bool failed = !removalError.empty();
  std::string s = PageHeader(kHeaderText, width);
  std::string box;
  if (failed) {
    s += PageTitle("Removal Failed", compact) + "\n\n";
    // The error text keeps its line breaks, so a message of several lines stays readable, while
    // other control characters are replaced.
    box = fmt::format(
        "An error occurred during removal:\n\n{}\n\nSome components may still be present on the system.\n"
        "You may need to manually clean up remaining files.",
        OutsideText(removalError, true));
  } else {
    s += PageTitle("Removal Complete", compact) + "\n\n";
    box = "VARO Node Successfully Removed\n\nThe following have been removed from this device:\n\n"
          "  All Docker containers stopped and removed\n  Docker images and volumes cleaned up\n"
          "  Configuration files deleted\n  Service data cleared\n";
    // Reports the data only if its removal was requested. The tick still holds that request, as
    // Space changes it in the confirmation step alone.
    if (removeDataChecked) box += "  Collected data removed\n";
    box += "\nYou can set up VARO Node again at any time from the Main Menu.";
  }
  // Built before the box because its height is needed to work out the room left for the box.
  std::string tail;
  if (failed) tail += SubtitleStyle.Render("Tip: Check Docker containers and volumes manually") + "\n\n";
  tail += HelpLine("Enter: Return to Main Menu • Ctrl+C: Quit", width);
  // At this point `s` holds just the header and the title, so the two counts together are the
  // lines used outside the box. Anything added to `s` earlier is counted as well.
  s += ResultBox(failed ? BoxKind::kError : BoxKind::kSuccess, box, width, height, compact,
                 LineCount(s) + LineCount(tail));
  s += "\n\n";
  s += tail;
  return s;
}

}  // namespace varo::screens
