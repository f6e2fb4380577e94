// Views of the wizard's cloud steps: the login method choice, the password
// and token steps with their inputs, trust option and error box, the view
// while a path runs, and the recorded exchanges.
#include <fmt/format.h>

#include "screens/kit/glyphs.h"
#include "screens/kit/styles.h"
#include "screens/wizard/install_wizard.h"
#include "tui/round.h"
#include "tui/safe_text.h"

namespace varo::screens {

using namespace wizard;  // NOLINT(google-build-using-namespace): the step views use its ranks and pieces

namespace {

std::string Radio(bool on) { return std::string(on ? Glyph().radioOn : Glyph().radioOff); }

// One flag sets the style, the focus mark and the radio sign together: the highlighted row is also
// the chosen one, and there is no separate selected state.
std::string Option(std::string_view label, bool highlighted) {
  return (highlighted ? SelectedMenuItemStyle : MenuItemStyle)
      .Render(std::string(highlighted ? tui::kFocusMark : "") + Radio(highlighted) + " " + std::string(label));
}

}  // namespace

// Builds the page as ranked blocks, so that a small window can give up decoration before the two
// options. The options are the Essential blocks; titles of sections, details, blanks and the rule
// are Decorative.
std::vector<ScreenBlock> InstallWizard::loginMethodBlocks() const {
  std::vector<ScreenBlock> b;
  AddTitle(b, "VARO Core Login Method");
  b.push_back(Decorative(Subtitle("Select your preferred login method:") + "\n", kInfo));
  b.push_back(Decorative("\n\n", kBlank));
  b.push_back(Essential(Option("Login with Username and Password", loginMethodCursor == 0) + "\n"));
  b.push_back(Decorative(Subtitle("     Directly login with your VARO Core credentials") + "\n", kDetail));
  b.push_back(Decorative("\n\n", kBlank));
  b.push_back(Essential(Option("Login via External Browser", loginMethodCursor == 1) + "\n"));
  b.push_back(Decorative(Subtitle("     Login through your browser and paste the access token") + "\n", kDetail));
  b.push_back(Decorative("\n\n", kBlank));
  b.push_back(Decorative(RenderSeparator(width), kRule));
  b.push_back(Decorative("\n", kBlank));
  // The text follows the cursor: 0 describes the password login, any other value the browser
  // login.
  const std::string info =
      loginMethodCursor == 0
          ? "Login Method Information\n\nUsername/Password Login:\n  • Enter your VARO Core username and password "
            "directly\n  • Faster and more convenient\n  • Recommended for most users\n\nBoth methods are secure "
            "and will register your device with VARO Core."
          : "Login Method Information\n\nBrowser Token Login:\n  • Login through your web browser\n  • Copy and "
            "paste the access token\n  • Useful for SSO or multi-factor authentication\n\nBoth methods are secure "
            "and will register your device with VARO Core.";
  b.push_back(Decorative(FitBox(BoxStyle, info, width) + "\n\n", kInfo));
  AddHelp(b, width, "↑/↓: Select Method • Enter: Continue • Esc: Go Back");
  return b;
}

// Puts the scrollable log into a page that is otherwise complete, at index `at`. The rest of `b`
// must already be there, since its line count decides whether the log gets a place.
void InstallWizard::addDebugLogBlocks(std::vector<ScreenBlock>& b, size_t at) const {
  if (!showsDebugLog()) return;
  // The frame and the log's title line around the exchanges.
  constexpr int kChrome = 3;
  // With a height of 40 the rest of the page may take up to 34 lines, as 34 + 3 + 3 = 40; at 35
  // the log is left out. Heights above 80 count as 80, so the limit there is 74. A height below 1
  // skips the test.
  constexpr int kLeast = 3;
  // The log takes the lines the rest of the page leaves, up to its own
  // height, once decoration has given way; none when the page without any
  // decoration leaves it fewer than three.
  if (height >= 1 && LineCount(framed(step, b, 1)) + kChrome + kLeast > std::min(height, 80)) return;
  // Inserting moves the later blocks down, so `at` must be an index taken before they were added.
  // The callback captures this wizard and reads its viewport when it runs, so the blocks must not
  // outlive the wizard.
  b.insert(b.begin() + static_cast<long>(at), Scrollable(kChrome, kLeast, debugViewport.height(), [this](int lines) {
             // A copy of the viewport shows them from the same position.
             tui::Viewport shown = debugViewport;
             // Only ever shrinks the copy: with a height of 20 and 8 lines offered it becomes 8,
             // with 30 offered it stays 20. The wizard's own viewport keeps its height and
             // position.
             shown.SetHeight(std::min(shown.height(), lines));
             const std::string text = SubtitleStyle.MarginBottom(0).Render("API Debug Log (PgUp/PgDn to scroll)") +
                                      "\n" + shown.View();
             return FitBox(BoxStyle, text, width, true);
           }));
}

// Serves both the password and the token step, told apart by `step`. While a path runs it returns
// early with a progress page that has no inputs, no error box and no log.
std::vector<ScreenBlock> InstallWizard::cloudStepBlocks() const {
  std::vector<ScreenBlock> b;
  const bool password = step == StepVAROCoreLogin;
  if (varoCoreProcessing) {
    AddTitle(b, "Connecting to VARO Core");
    b.push_back(Decorative(
        Subtitle(password ? "Logging in and registering device..." : "Registering device with VARO Core...") + "\n",
        kInfo));
    b.push_back(Decorative("\n\n", kBlank));
    b.push_back(Essential(progress.ViewAs(varoCoreProgress) + "\n"));
    b.push_back(Decorative("\n", kBlank));
    // The status line is worked out from the bar's position alone, with different limits for the
    // two roads because the token road has no login phase. At 0.75 the password road shows
    // "Registering device..." (75 < 80), while the token road already shows "Downloading
    // credentials..." (75 is not below 70).
    const long p = tui::RoundToLong(varoCoreProgress * 100.0);
    const char* status = password ? (p < 30   ? "Authenticating..."
                                     : p < 55 ? "Retrieving organizations..."
                                     : p < 80 ? "Registering device..."
                                              : "Downloading credentials...")
                                  : (p < 40   ? "Retrieving organizations..."
                                     : p < 70 ? "Registering device..."
                                              : "Downloading credentials...");
    b.push_back(
        Compactable(FitBox(BoxStyle, status, width) + "\n\n", FitBox(BoxStyle, status, width, true) + "\n", kTight));
    b.push_back(Essential(Subtitle("Please wait...") + "\n"));
    b.push_back(Decorative(password ? "\n" : "\n\n", kBlank));
    return b;
  }

  // Adds one labelled input in a full and a compact form. A position that the current inputs don't
  // have is skipped, so a page drawn with fewer inputs doesn't read past the end.
  auto inputBox = [&](size_t i, std::string_view label) {
    if (i >= varoCoreInputs.size()) return;
    const bool focused = static_cast<int>(i) == varoCoreFocusIndex;
    const std::string text = (focused ? SelectedMenuItemStyle : SubtitleStyle.MarginBottom(0)).Render(label) + "\n  " +
                             varoCoreInputs[i].View();
    b.push_back(Compactable(FitBox(BoxStyle, text, width) + "\n", FitBox(BoxStyle, text, width, true) + "\n", kTight));
  };

  AddTitle(b, password ? "VARO Core Login" : "VARO Core Registration");
  inputBox(0, "VARO Core Domain:");
  b.push_back(Decorative("\n", kBlank));
  // The trust option is the focus place after the last input: 3 on the password step, 2 on the
  // token step. updateVAROCoreFocus blurs all inputs at that index.
  const bool trustFocused = varoCoreFocusIndex == static_cast<int>(varoCoreInputs.size());
  const std::string mark = std::string(trustFocused ? tui::kFocusMark : "") +
                           std::string(trustSelfSignedCerts ? Glyph().ticked : "[ ]") +
                           " Trust Self-Signed Certificates";
  b.push_back(Essential(
      "  " +
      (trustFocused ? SelectedMenuItemStyle.MarginLeft(0).PaddingLeft(0) : SubtitleStyle.MarginBottom(0)).Render(mark) +
      "\n"));
  b.push_back(Decorative("  " + HelpStyle.MarginTop(0).Render("(Press 't' to toggle)") + "\n", kDetail));
  b.push_back(Decorative("\n", kBlank));
  if (password) {
    inputBox(1, "Username:");
    b.push_back(Decorative("\n", kBlank));
    inputBox(2, "Password:");
  } else {
    // The address is built from the domain field at each draw, so it follows what the user types
    // there. Without inputs the domain is taken as empty.
    const std::string steps =
        "Steps to get your access token:\n\n  1. Open the following URL in your browser:\n     " +
        portalURL(varoCoreInputs.empty() ? "" : varoCoreInputs[0].Value()) +
        "\n\n  2. Login with your VARO Core account\n\n  3. Copy the access token and paste it below";
    b.push_back(Decorative(FitBox(BoxStyle, steps, width) + "\n\n", kInfo));
    inputBox(1, "Access Token:");
  }
  // The error can carry text from outside, so it goes through SafeText before it is drawn. The
  // compact form keeps the whole message and the hint on the keys, and changes just the box.
  if (!varoCoreError.empty()) {
    b.push_back(Decorative("\n", kBlank));
    const std::string text = tui::SafeText(varoCoreError) + "\n\nPress Enter to retry or Esc to skip";
    b.push_back(Compactable(FitBox(ErrorBoxStyle, text, width) + "\n", FitBox(ErrorBoxStyle, text, width, true) + "\n",
                            kTight));
  }
  // Remembered before the rule, the device line and the help are added, so that the log ends up
  // between the form, or its error box, and that footer.
  const size_t logAt = b.size();
  b.push_back(Decorative("\n", kBlank));
  b.push_back(Decorative(RenderSeparator(width), kRule));
  // The identifier read when the wizard was made: drawing never lists
  // interfaces.
  if (!deviceID.empty()) {
    b.push_back(Decorative(Subtitle(fmt::format("Device ID: {}    Device Model: {}", tui::SafeLine(deviceID),
                                                tui::SafeLine(deviceModelInput.Value()))) +
                               "\n",
                           kDetail));
    b.push_back(Decorative("\n", kBlank));
  }
  AddHelp(b, width,
          password ? "Tab: Next Field • Enter: Login • Esc: Go Back"
                   : "Tab: Next Field • Enter: Connect • Esc: Go Back");
  // Must stay after the last block is added: the log's room is measured against the whole page,
  // and a block added later would not be counted.
  addDebugLogBlocks(b, logAt);
  return b;
}

std::string InstallWizard::renderLoginMethodSelectionStep() const { return FitRuns(loginMethodBlocks(), 0, 0); }
// This and the token view call the same builder, which looks at `step`. The output therefore
// depends on the current step and not on which of the two was called.
std::string InstallWizard::renderVAROCoreLoginStep() const { return FitRuns(cloudStepBlocks(), 0, 0); }
std::string InstallWizard::renderVAROCoreSetupStep() const { return FitRuns(cloudStepBlocks(), 0, 0); }

}  // namespace varo::screens
