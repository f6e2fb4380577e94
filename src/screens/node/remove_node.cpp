#include "screens/node/remove_node.h"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>

#include "core/file_util.h"
#include "core/install_layout.h"
#include "node/lifecycle.h"
#include "node/node_env.h"
#include "node/operation_journal_scope.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "screens/kit/time_limit.h"
#include "tui/safe_text.h"

namespace varo::screens {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kHeaderText = "  REMOVE VARO NODE  ";
constexpr std::string_view kConfirmWord = "REMOVE";

constexpr std::string_view kWarning =
    " You are about to permanently remove VARO Node from this device.\n\n This action will:\n"
    "  • Stop all running services immediately\n  • Remove Docker containers and images\n"
    "  • Delete configuration and service data\n  • Disconnect this device from the platform";

// Where the operation data is, after `what` ("Kept: ...").
std::string OperationDataLine(const InstallLayout& layout, std::string_view what) {
  return fmt::format("{}: {} and {}", what, tui::SafeLine(layout.DataDir),
                     tui::SafeLine(DirName(layout.SystemAgentDataDir)));
}

}  // namespace

RemoveNode::RemoveNode(std::shared_ptr<NodeEnv> nodeEnv, const Installation& inst)
    : installation(inst), env(std::move(nodeEnv)) {
  confirmationInput.placeholder = "Type REMOVE to confirm";
  confirmationInput.SetCharLimit(20);
  confirmationInput.SetWidth(40);
  confirmationInput.Focus();
}

std::unique_ptr<RemoveNode> NewRemoveNode(std::shared_ptr<NodeEnv> env, const Installation& installation) {
  return std::make_unique<RemoveNode>(std::move(env), installation);
}

tui::Cmd RemoveNode::performRemoval() const {
  return tui::Cmd([env = env, removeData = removeDataChecked]() -> tui::Msg {
    // Progress lines of the removal have nowhere to go on this screen.
    OperationJournalScope journal(*env, JournalOperation::kRemove);
    Error err = RunWithLimit(60s, "E6001", [&](const Context& ctx) { return varo::RemoveNode(*env, ctx, removeData); });
    // The screen shows the removal's outcome; a journal left unwritten
    // has no place on it (it goes to the diagnostics).
    journal.FinishOrWarn(err);
    return removalCompleteMsg{err};
  });
}

// While the removal runs, this records the wish to leave, and Update quits on removalCompleteMsg;
// quitting here could stop the work half way.
tui::Cmd RemoveNode::Interrupt(int /*signal*/) {
  if (!removing) return tui::Quit();
  leaving = true;
  return tui::ClearScreen();
}

Step RemoveNode::Update(const tui::Msg& msg) {
  if (auto size = msg.As<tui::WindowSizeMsg>()) {
    width = size->width;
    height = size->height;
    return {};
  }
  if (auto done = msg.As<removalCompleteMsg>()) {
    // An empty removalError stands for success in viewComplete. A failure moves to the complete
    // step too, and the keys there offer no way back to the confirm step.
    removalError = done->err ? done->err.message() : "";
    step = RemovalStepComplete;
    removing = false;
    if (leaving) return tui::Quit();
    return tui::ClearScreen();
  }
  auto key = msg.As<tui::KeyMsg>();
  // A message that is no key gives an empty k, matches none of the key tests and reaches the input
  // at the end while confirming.
  const std::string k = key ? key->key : "";
  if (k == "ctrl+c") return Interrupt(SIGINT);
  // Taken before the input sees it, so the Space key toggles the data choice instead of adding a
  // character. After the confirm step it does nothing, which keeps removeDataChecked as it was
  // when the removal began.
  if (k == " ") {
    if (step == RemovalStepConfirm) removeDataChecked = !removeDataChecked;
    return {};
  }
  // A lower-case q cancels even while typing; the confirm word has no q, so it can still be
  // entered.
  if (k == "esc" || k == "q") {
    if (removing) return {};
    if (step == RemovalStepComplete) return Go(ToMainMenu{}, tui::ClearScreen());
    return Go(ToPanel{installation}, tui::ClearScreen());
  }
  if (k == "enter") {
    if (step == RemovalStepComplete) return Go(ToMainMenu{}, tui::ClearScreen());
    // The match is exact: with "remove" or "REMOV" Enter just goes on to the input. The step and
    // removing change together before the command is returned, so a second Enter cannot start
    // another removal.
    if (step == RemovalStepConfirm && confirmationInput.Value() == kConfirmWord) {
      step = RemovalStepProgress;
      removing = true;
      return performRemoval();
    }
  }
  if (step == RemovalStepConfirm) return confirmationInput.Update(msg);
  return {};
}

std::string RemoveNode::View() const {
  switch (step) {
    case RemovalStepConfirm: return viewConfirm();
    case RemovalStepProgress: return viewProgress();
    default: return viewComplete();
  }
}

std::string RemoveNode::viewConfirm() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, "WARNING: This action cannot be undone", width);
  blocks.push_back(Blank(2));
  blocks.push_back(BoxArea(BoxKind::kError, kWarning, width));
  blocks.push_back(Blank(2));
  blocks.push_back(Decorative(Rule(width)));
  blocks.push_back(Blank());
  std::string items = TrimBlankLines(SubtitleStyle.Render("Items to be removed:")) + "\n\n";
  for (const std::string& item :
       {std::string("VARO Node Docker containers"), std::string("VARO Node Docker images and volumes"),
        fmt::format("VARO Node configuration files and credentials ({})", tui::SafeLine(env->layout.InstallRoot)),
        fmt::format("VARO Node log files and runtime data ({})", tui::SafeLine(env->layout.SystemAgentDir))}) {
    items += "  " + MenuItemStyle.Render(item) + "\n";
  }
  items.pop_back();
  blocks.push_back(Decorative(items));
  blocks.push_back(Blank());
  static const tui::Style kOptionalHeading = SubtitleStyle.Bold();
  static const tui::Style kUnticked = SelectedMenuItemStyle.Foreground(WarningColor);
  // Pieces of one line: the subtitle colour without its bottom margin.
  static const tui::Style kInline = SubtitleStyle.MarginBottom(0);
  blocks.push_back(Decorative(kOptionalHeading.Render("Optional data removal:")));
  blocks.push_back(Essential((removeDataChecked ? SelectedMenuItemStyle : kUnticked)
                                 .Render(fmt::format("{} Also remove VARO Node operation data",
                                                     removeDataChecked ? Glyph().checked : Glyph().unchecked)) +
                             kInline.Render("  (press Space to toggle)")));
  blocks.push_back(Decorative(ErrorTextStyle.Render("Includes all historical sensor data and analytics")));
  blocks.push_back(Essential(
      kInline.Render(OperationDataLine(env->layout, removeDataChecked ? "Removed as well" : "Kept unless ticked"))));
  blocks.push_back(Blank());
  blocks.push_back(Decorative(Rule(width)));
  blocks.push_back(Blank());
  blocks.push_back(Essential(kInline.Render("Type ") + ErrorStyle.Render("REMOVE") +
                             kInline.Render(" to confirm (case sensitive):")));
  blocks.push_back(Blank());
  blocks.push_back(Essential(confirmationInput.View()));
  blocks.push_back(Blank());
  const std::string value = confirmationInput.Value();
  const bool confirmed = value == kConfirmWord;
  if (confirmed) {
    blocks.push_back(Essential(SuccessTextStyle.Render("Confirmation received - Press Enter to proceed")));
  } else if (!value.empty()) {
    blocks.push_back(Essential(ErrorTextStyle.Render("Must type exactly: REMOVE")));
  } else {
    blocks.push_back(Blank());
  }
  blocks.push_back(Blank());
  blocks.push_back(Essential(
      RenderHelp(confirmed ? "Space: Toggle Data Removal • Enter: PROCEED WITH REMOVAL • Esc: Cancel • Ctrl+C: Quit"
                           : "Space: Toggle Data Removal • Esc: Cancel and Return to Management • Ctrl+C: Quit",
                 width)));
  return FitScreen(blocks, width, height);
}

std::string RemoveNode::viewProgress() const {
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, " Removing VARO Node", width);
  AddProgress(blocks, "Removal in progress...",
              "Stopping services and removing containers...\n\nThis may take a few moments.\n"
              "Please do not interrupt this process.",
              leaving ? "Stopping — the removal is being finished…"
                      : "Do not close this window or interrupt the process",
              width);
  blocks.push_back(Blank());
  blocks.push_back(Essential(RenderHelp("Please wait... Removal in progress", width)));
  return FitScreen(blocks, width, height);
}

std::string RemoveNode::viewComplete() const {
  const bool failed = !removalError.empty();
  std::vector<ScreenBlock> blocks = PageTop(kHeaderText, failed ? "Removal Failed" : "Removal Complete", width);
  if (failed) {
    const std::string box = fmt::format(
        "An error occurred during removal:\n\n{}\n\nSome components may still be present on the system.\n"
        "You may need to manually clean up remaining files.",
        tui::SafeText(removalError));
    AddResultBox(blocks, BoxKind::kError, box, width);
  } else {
    std::string box =
        "VARO Node Successfully Removed\n\nThe following have been removed from this device:\n\n"
        "  All Docker containers stopped and removed\n  Docker images and volumes cleaned up\n"
        "  Configuration files deleted\n  Service data cleared\n";
    if (removeDataChecked) box += "  Collected data removed\n";
    else box += "\n" + OperationDataLine(env->layout, "Kept") + "\n";
    box += "\nYou can set up VARO Node again at any time from the Main Menu.";
    AddResultBox(blocks, BoxKind::kSuccess, box, width);
  }
  if (failed) {
    blocks.push_back(Decorative(SubtitleStyle.Render("Tip: Check Docker containers and volumes manually")));
    blocks.push_back(Blank());
  }
  blocks.push_back(Essential(RenderHelp("Enter: Return to Main Menu • Ctrl+C: Quit", width)));
  return FitScreen(blocks, width, height);
}

tui::PlainPage RemoveNode::Plain() const {
  tui::PlainPage page;
  switch (step) {
    case RemovalStepConfirm: {
      page.title = "Remove VARO Node: this action cannot be undone";
      tui::AddPlainLines(page.body, kWarning);
      page.body.emplace_back("Items to be removed: VARO Node Docker containers; Docker images and volumes;");
      page.body.push_back("configuration files and credentials (" + tui::SafeLine(env->layout.InstallRoot) +
                          "); log files and runtime data (" + tui::SafeLine(env->layout.SystemAgentDir) + ").");
      page.body.push_back(OperationDataLine(env->layout, removeDataChecked ? "Removed as well" : "Kept unless ticked"));
      const std::string value = confirmationInput.Value();
      if (!value.empty() && value != kConfirmWord) page.body.emplace_back("Must type exactly: REMOVE");
      page.ask = tui::PlainAsk::kText;
      page.question = "Type REMOVE to remove the VARO Node (case sensitive)";
      page.submit = {"enter"};
      page.choices.push_back({removeDataChecked ? "Keep the operation data" : "Also remove the operation data", {" "}});
      page.back = {"esc"};
      break;
    }
    case RemovalStepProgress:
      page.title = "Removing VARO Node";
      page.body.emplace_back("Removal in progress: stopping services and removing containers...");
      page.body.emplace_back(leaving ? "Stopping: the removal is being finished."
                                     : "Please do not interrupt this process.");
      page.ask = tui::PlainAsk::kWait;
      break;
    case RemovalStepComplete:
      page.title = removalError.empty() ? "Removal Complete" : "Removal Failed";
      if (removalError.empty()) {
        page.body.emplace_back("VARO Node successfully removed from this device.");
        page.body.emplace_back("You can set up VARO Node again at any time from the Main Menu.");
      } else {
        page.body.emplace_back("An error occurred during removal:");
        tui::AddPlainLines(page.body, removalError);
        page.body.emplace_back("Some components may still be present on the system.");
      }
      page.choices.push_back({"Return to the main menu", {"enter"}});
      break;
  }
  return page;
}

}  // namespace varo::screens
