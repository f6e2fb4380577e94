// Views of the wizard's last steps: the review before the install, the
// install checklist with its progress bar, the provision check and the
// failure screen.
#include <fmt/format.h>

#include "core/install_layout.h"
#include "node/node_env.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/styles.h"
#include "screens/wizard/install_wizard.h"
#include "tui/round.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo::screens {

using namespace wizard;  // NOLINT(google-build-using-namespace): the step views use its ranks and pieces

namespace {

// One row of the checklist. A phase ends when the progress, a fraction from 0 to 1, reaches
// doneAt, and begins where the phase before it ended. The hint may be null and is drawn only while
// the phase is active.
struct Phase {
  const char* label;
  double doneAt;
  const char* hint;
};

// The doneAt values must rise from row to row, as each is also the start of the next phase. The
// last must be 1.0, so that a full bar marks all rows done.
constexpr Phase kPhases[] = {
    {"Prepare and copy files", 0.25, nullptr},
    {"Download container images", 0.85, "First-time setup downloads several images — this can take a few minutes."},
    {"Start services", 0.96, nullptr},
    {"Verify setup", 1.0, nullptr},
};

}  // namespace

// Negative durations show as 0:00. Minutes are not turned into hours: 125 seconds give "2:05" and
// 3725 give "62:05".
std::string fmtDuration(std::chrono::seconds d) {
  const long long s = std::max<long long>(d.count(), 0);
  return fmt::format("{}:{:02d}", s / 60, s % 60);
}

std::vector<ScreenBlock> InstallWizard::confirmationBlocks() const {
  std::vector<ScreenBlock> b;
  AddTitle(b, "Ready to Set Up");
  b.push_back(Decorative(Subtitle("Review your setup configuration:") + "\n", kInfo));
  b.push_back(Decorative("\n\n", kBlank));

  // The method decides which of the two config paths is shown, and its label with it.
  const bool masterKey = authMethod == AuthMethod::kAutoProvision;
  std::string settings = "Setup Settings\n\n";
  // Labels are padded to 20 columns, so the values line up below each other. A longer label would
  // push its value out of line.
  settings += fmt::format("{:<20} {}\n", "Authentication:", tui::SafeLine(authMethod.String()));
  settings += fmt::format("{:<20} {}\n", masterKey ? "Master Key:" : "Auth Info:",
                          tui::SafeLine(masterKey ? config.MasterKeyFile : config.AuthInfoFile));
  settings += fmt::format("{:<20} {}\n", "Device Model:", tui::SafeLine(config.DeviceModel));
  settings += fmt::format("{:<20} {}\n", "Location:", tui::SafeLine(config.InstallLocation));
  settings += fmt::format("{:<20} {}\n", "Compose File:", tui::SafeLine(env->layout.ComposeFilePath));
  settings += fmt::format("{:<20} {}", "Disk Space:", "~500MB");
  b.push_back(Decorative("\n", kBlank));  // the box's top margin
  // The full form has its margins taken off, and the blank line above it is a block of its own, so
  // a small window can drop that line and still keep the box.
  b.push_back(Compactable(FitBox(BoxStyle.MarginTop(0).MarginBottom(0), settings, width) + "\n",
                          FitBox(BoxStyle, settings, width, true) + "\n", kTight));
  b.push_back(Decorative("\n\n", kBlank));

  const std::string services = "VARO Node Services\n\n" + fmt::format("  • {}\n", "Device Mgmt. Agent") +
                               fmt::format("  • {}", "System Agent");
  b.push_back(Decorative(FitBox(BoxStyle, services, width) + "\n\n", kDetail));
  b.push_back(Decorative(RenderSeparator(width), kRule));
  b.push_back(Decorative("\n\n", kBlank));
  b.push_back(Decorative(SuccessTextStyle.Render("Services will start automatically after setup") + "\n", kDetail));
  b.push_back(Decorative("\n", kBlank));
  AddHelp(b, width, "Enter: Begin Setup • Esc: Go Back");
  return b;
}

// Compares the progress with the end of each phase and of the one before. At 0.5 the first row is
// done, the second active with its hint, and the last two pending. As the limits rise, at most one
// row is active; at exactly 0.25 the first row is done and the second already active.
std::string InstallWizard::renderInstallChecklist() const {
  std::string s;
  double previous = 0;
  for (const Phase& phase : kPhases) {
    if (progressPercent >= phase.doneAt) {
      s += "  " + checkDoneStyle.Render(fmt::format("{} {}", Glyph().done, phase.label)) + "\n";
    } else if (progressPercent >= previous) {
      // The remainder keeps a growing frame counter within the list of spinner signs.
      const std::string_view spin = Glyph().spinner[static_cast<size_t>(spinnerFrame) % Glyph().spinner.size()];
      s += "  " + checkActiveStyle.Render(fmt::format("{} {}", spin, phase.label)) + "\n";
      if (phase.hint) s += "    " + checkHintStyle.Render(phase.hint) + "\n";
    } else {
      s += "  " + checkPendingStyle.Render(fmt::format("{} {}", Glyph().pending, phase.label)) + "\n";
    }
    // Carried to the next row as its start; without it every unfinished phase would look active.
    previous = phase.doneAt;
  }
  return s;
}

// The same comparisons as renderInstallChecklist, in words and without spinner or hint. A page
// built again during one phase therefore has the same lines, and a line changes just when a phase
// does. A change to the rules there must be made here too.
std::vector<std::string> InstallWizard::installChecklistLines() const {
  std::vector<std::string> lines;
  double previous = 0;
  for (const Phase& phase : kPhases) {
    const char* state = progressPercent >= phase.doneAt ? "done"
                        : progressPercent >= previous   ? "in progress"
                                                        : "waiting";
    lines.push_back(fmt::format("{}: {}", phase.label, state));
    previous = phase.doneAt;
  }
  return lines;
}

// Shows one of two pages: the connection check while checkingProvision is set, otherwise the
// checklist with bar, latest message and elapsed time.
std::vector<ScreenBlock> InstallWizard::installingBlocks() const {
  std::vector<ScreenBlock> b;
  if (checkingProvision) {
    AddTitle(b, "Verifying Connection");
    b.push_back(Decorative(Subtitle("Checking VARO Node connection to server...") + "\n", kInfo));
    b.push_back(Decorative("\n\n", kBlank));
    b.push_back(Essential(progress.ViewAs(provisionProgress) + "\n"));
    b.push_back(Decorative("\n", kBlank));
    // As on the cloud steps, the text follows the bar and not the findings of the check: 0.5 gives
    // 50 and so "Validating server connection...", since 50 is no longer below 50.
    const long q = tui::RoundToLong(provisionProgress * 100.0);
    const char* what = q < 25   ? "Waiting for container to start..."
                       : q < 50 ? "Checking provision logs..."
                       : q < 75 ? "Validating server connection..."
                                : "Analyzing connection status...";
    const std::string box = fmt::format("Verification in Progress\n\n{}\n\nThis may take a few moments", what);
    b.push_back(Decorative(FitBox(BoxStyle, box, width) + "\n\n", kInfo));
    b.push_back(Essential(Subtitle("Please wait...") + "\n"));
    b.push_back(Decorative("\n", kBlank));  // its bottom margin
    return b;
  }
  AddTitle(b, "Setting Up VARO Node");
  b.push_back(Essential(renderInstallChecklist()));
  b.push_back(Decorative("\n", kBlank));
  b.push_back(Essential(progress.ViewAs(progressPercent) + "\n"));
  b.push_back(Decorative("\n", kBlank));
  // Without a message its blank line goes too, so no gap is left above the elapsed time.
  if (!statusMessage.empty()) {
    b.push_back(Essential(checkActiveStyle.Render(tui::SafeLine(statusMessage)) + "\n"));
    b.push_back(Decorative("\n", kBlank));
  }
  // Measured anew at each draw against the steady clock, so a change of the system time doesn't
  // disturb it. installStartedAt must have been set when the install began.
  const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - installStartedAt);
  const auto seconds = std::chrono::seconds(tui::RoundToLong(elapsed.count()));
  b.push_back(Essential(
      checkPendingStyle.Render(fmt::format("Elapsed {}  •  Please keep this window open", fmtDuration(seconds))) +
      "\n"));
  return b;
}

// Draws the failure only. Unlike Plain, it has no branch for an empty installError, so the step
// must not be drawn this way after a success.
std::vector<ScreenBlock> InstallWizard::completeBlocks() const {
  std::vector<ScreenBlock> b;
  AddTitle(b, "Setup Failed");
  // Cleaned once here and used in both forms of the box below.
  const std::string error = tui::SafeText(installError);
  const std::string text = fmt::format(
      "Setup encountered an error:\n\n{}\n\nTroubleshooting:\n"
      "  • Browse below URL: Request your VARO Account & Register your device at VARO server:\n    {}\n"
      "  • Verify Docker is installed and running\n"
      "  • Check VARO Node Activator is running with root permissions\n"
      "  • Check file permissions for device credentials/key files\n"
      "  • Ensure sufficient disk space\n"
      "  • Review system logs for details\n\n"
      "Press Enter to return to main menu.",
      error, build::kDocsURL);
  // Without a known width no box can be fitted, so the text is drawn bare and Essential, to keep
  // the error visible.
  if (width < 1) {
    b.push_back(Essential(ErrorTextStyle.Render(text) + "\n\n"));
  } else {
    // The compact form gives up the troubleshooting list and the hint on the keys and keeps the
    // error itself.
    b.push_back(Compactable(FitBox(ErrorBoxStyle, text, width) + "\n\n",
                            FitBox(ErrorBoxStyle, "Setup encountered an error:\n" + error, width, true) + "\n",
                            kTight));
  }
  b.push_back(Decorative("\n", kBlank));  // the frame's line break before the help line
  return b;
}

std::string InstallWizard::renderConfirmationStep() const { return FitRuns(confirmationBlocks(), 0, 0); }
std::string InstallWizard::renderInstallingStep() const { return FitRuns(installingBlocks(), 0, 0); }
std::string InstallWizard::renderCompleteStep() const { return FitRuns(completeBlocks(), 0, 0); }

}  // namespace varo::screens
