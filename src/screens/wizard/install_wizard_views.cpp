// Views of the wizard's first steps: the licence, the credential source and
// the authentication method with the file picker.
#include <fmt/format.h>

#include "core/models.h"
#include "screens/kit/file_picker_view.h"
#include "screens/kit/glyphs.h"
#include "screens/kit/styles.h"
#include "screens/wizard/install_wizard.h"
#include "tui/round.h"
#include "tui/safe_text.h"
#include "tui/wrap.h"
#include "varo/build_config.h"

namespace varo::screens {

using namespace wizard;  // NOLINT(google-build-using-namespace): the step views use its ranks and pieces

namespace wizard {

// The title is rendered without margins and its empty lines become blocks of their own, so a short
// window can drop them and still keep the title.
void AddTitle(std::vector<ScreenBlock>& blocks, std::string_view title) {
  blocks.push_back(Decorative("\n", kBlank));
  blocks.push_back(Essential(TitleStyle.MarginTop(0).MarginBottom(0).Render(title) + "\n"));
  blocks.push_back(Decorative("\n\n", kBlank));
}

// SpellHelp runs before WrapLines so that wrapping measures the text that will really be shown.
void AddHelp(std::vector<ScreenBlock>& blocks, int width, std::string_view help) {
  blocks.push_back(Decorative("\n", kBlank));
  blocks.push_back(Essential(HelpStyle.MarginTop(0).Render(tui::WrapLines(SpellHelp(help, width), width))));
}

std::string Subtitle(std::string_view text) { return SubtitleStyle.MarginBottom(0).Render(text); }

// Turns runs of text, which carry their own line breaks, into blocks, where the boundary between
// two blocks stands for one line break. The runs "Title\n" and "\n\n" become the blocks "Title"
// and "\n". The list is taken by value because its texts are edited and moved out.
std::string FitRuns(std::vector<ScreenBlock> runs, int width, int height) {
  std::vector<ScreenBlock> blocks;
  bool continued = false;  // the run before ended inside a line
  for (ScreenBlock& b : runs) {
    // A scrollable block passes through unedited, and the run after it counts as starting on a new
    // line.
    if (b.kind == ScreenBlock::Kind::kScrollable) {
      continued = false;
      blocks.push_back(std::move(b));
      continue;
    }
    // An empty run is skipped without touching `continued`, so the run after it still knows how
    // the last visible one ended.
    if (b.text.empty()) continue;
    // If the run before ended inside a line, this run's leading break is already given by the
    // block boundary: "A" followed by "\nB\n" becomes "A" and "B", not "A", an empty line and "B".
    if (continued && b.text.front() == '\n') b.text.erase(0, 1);
    continued = b.text.back() != '\n';
    if (!continued) b.text.pop_back();
    // The compact form loses its final break as well, so that swapping it in does not add an empty
    // line.
    if (b.compact && !b.compact->empty() && b.compact->back() == '\n') b.compact->pop_back();
    blocks.push_back(std::move(b));
  }
  return FitScreen(blocks, width, height);
}

}  // namespace wizard

namespace {

// Texts of one credential choice: `line` needs a "%s" for the radio mark, and `info` fills the
// lower part of the information box while the choice is selected.
struct SourceOption {
  const char* line;
  const char* description;
  const char* info;
};

// The order matters: an entry's index is compared with `credentialSource`, and the last entry is
// offered in debug mode only. A new entry has to match that numbering and the count in
// credentialSourceBlocks.
constexpr SourceOption kSources[] = {
    {"%s Register & Connect device to VARO site", "     Connect to Public VARO Site and provision this device",
     "Step 2: Connect to Public VARO Site:\n"
     "  • Automatically provisions this device on the public VARO platform\n"
     "  • Suitable for standard Morvel devices connecting to VARO platform"},
    {"%s Use Local Credential File", "     I already have a device credential file (.bin) from VARO Core",
     "Step 2: Use Local Credential File:\n"
     "  • Select a credential file (.bin) from your computer\n"
     "  • File must be pre-downloaded from VARO Core portal\n"
     "  • Useful if you already have the credential file\n"
     "  • Good for offline or pre-provisioned devices\n\n"
     "You can download credential files from the VARO Core portal."},
    {"%s Download from VARO Core (Recommended)",
     "     Login to VARO Core, register device, and download credentials automatically",
     "Step 2: Download from VARO Core:\n"
     "  • Login with your VARO Core account\n"
     "  • Device will be automatically registered\n"
     "  • Credentials downloaded and configured\n"
     "  • Recommended for new device setups\n\n"
     "This is the easiest and fastest way to set up your device."},
};

std::string Radio(bool on) { return std::string(on ? Glyph().radioOn : Glyph().radioOff); }

// An option line: the format's "%s" becomes the radio mark.
std::string Option(std::string_view format, bool highlighted) {
  std::string line(format);
  line.replace(line.find("%s"), 2, Radio(highlighted));
  if (highlighted) line.insert(0, tui::kFocusMark);
  return (highlighted ? SelectedMenuItemStyle : MenuItemStyle).Render(line);
}

// A description line under an option, then the empty line that follows it.
void AddDescription(std::vector<ScreenBlock>& blocks, std::string_view text) {
  blocks.push_back(Decorative(Subtitle(text) + "\n", kDetail));
  blocks.push_back(Decorative("\n", kBlank));
}

}  // namespace

std::vector<ScreenBlock> InstallWizard::licenseBlocks() const {
  std::vector<ScreenBlock> b;
  AddTitle(b, "License Agreement");
  b.push_back(Decorative(Subtitle("Please review the VARO Node license terms:") + "\n", kInfo));
  b.push_back(Decorative("\n\n", kBlank));
  b.push_back(Decorative("\n", kBlank));  // the box's top margin
  b.push_back(Compactable(FitBox(BoxStyle.MarginTop(0), licenseViewport.View(), width) + "\n",
                          FitBox(BoxStyle, licenseViewport.View(), width, true) + "\n", kTight));
  if (licenseViewport.TotalLineCount() > licenseViewport.height()) {
    static const tui::Style kMarker = tui::Style().Bold().Foreground(InfoColor);
    const tui::Style help = HelpStyle.MarginTop(0);
    const long percent = tui::RoundToLong(licenseViewport.ScrollPercent() * 100.0);
    b.push_back(Essential(help.Render(Spell("  Scroll: ↑/↓ or j/k • PgUp/PgDn • Home/End • ")) + kMarker.Render("#") +
                          help.Render(fmt::format(" {}%", percent)) + "\n"));
  }
  b.push_back(Decorative("\n", kBlank));
  b.push_back(Decorative(RenderSeparator(width), kRule));
  b.push_back(Decorative("\n", kBlank));
  const std::string checkbox = fmt::format("{}{} I have read and accept the terms and conditions", tui::kFocusMark,
                                           licenseAccepted ? Glyph().checked : Glyph().unchecked);
  b.push_back(Essential((licenseAccepted ? SelectedMenuItemStyle : MenuItemStyle).Render(checkbox) + "\n"));
  b.push_back(Decorative((licenseAccepted ? SuccessTextStyle.Render("     Ready to proceed with setup")
                                          : Subtitle("     You must accept to continue")) +
                             "\n",
                         kDetail));
  b.push_back(Decorative("\n\n", kBlank));
  AddHelp(b, width,
          licenseViewport.TotalLineCount() > licenseViewport.height()
              ? "Scroll to read • Space: Accept/Page Down • Enter: Continue (if accepted) • Esc: Cancel"
              : "Space: Accept/Decline • Enter: Continue (if accepted) • Esc: Cancel");
  return b;
}

std::vector<ScreenBlock> InstallWizard::credentialSourceBlocks() const {
  std::vector<ScreenBlock> b;
  b.push_back(Decorative("\n", kBlank));
  // The title is laid out by hand instead of through AddTitle, which would put two line breaks
  // after it where this step uses one.
  b.push_back(Essential(TitleStyle.MarginTop(0).MarginBottom(0).Render("Device Credential Setup") + "\n"));
  b.push_back(Decorative("\n", kBlank));
  b.push_back(Decorative(Subtitle("How would you like to set up your device credentials?") + "\n", kInfo));
  b.push_back(Decorative("\n", kBlank));
  // Debug mode adds the third source. The same count bounds both the loop and the information
  // text, so an option that is not offered is not described either.
  const int offered = IsDebugMode() ? 3 : 2;
  for (int i = 0; i < offered; ++i) {
    b.push_back(Essential(Option(kSources[i].line, i == credentialSource) + "\n"));
    AddDescription(b, kSources[i].description);
  }
  b.push_back(Decorative(RenderSeparator(width), kRule));
  b.push_back(Decorative("\n", kBlank));
  // Clamps the index to the offered options: with two on offer, a `credentialSource` of 2 gives
  // min(2, 1) = 1, the information of the second option.
  const int shown = std::min(static_cast<int>(credentialSource), offered - 1);
  const std::string info = std::string("Credential Setup Information\n\n") +
                           "Step 1: Browse below URL: Request your VARO Account & Register your device at VARO "
                           "server:\n  " +
                           std::string(build::kDocsURL) + "\n\n" + kSources[shown].info;
  b.push_back(Decorative(FitBox(BoxStyle, info, width) + "\n", kInfo));
  AddHelp(b, width, "↑/↓: Select Option • Enter: Continue • Esc: Go Back");
  return b;
}

std::vector<ScreenBlock> InstallWizard::authBlocks() const {
  std::vector<ScreenBlock> b;
  if (inFilePicker) {
    AddTitle(b, "Select Authentication File");
    const bool authInfo = authMethodCursor == 1;
    b.push_back(Decorative(Subtitle(authInfo ? "Authentication Info File" : "Master Key File") + "\n", kInfo));
    b.push_back(Decorative("\n", kBlank));
    b.push_back(Decorative(authInfo ? "Select the authentication info file for device credentials.\n"
                                      "This file contains pre-configured device credentials.\n"
                                    : "Select the master key file for auto provisioning.\n"
                                      "This file is used for centralized key management.\n",
                           kDetail));
    b.push_back(Decorative(Subtitle("Accepted formats: .bin") + "\n", kInfo));
    b.push_back(Decorative("\n\n", kBlank));
    if (!filePickerErr.empty()) {
      b.push_back(Essential(ErrorTextStyle.Render(tui::WrapLines(tui::SafeText(filePickerErr), width)) + "\n"));
      b.push_back(Decorative("\n", kBlank));
    }
    if (!checkingFile.empty()) {
      b.push_back(Essential(Subtitle(tui::WrapLines("Checking " + tui::SafeLine(checkingFile) + "...", width)) + "\n"));
      b.push_back(Decorative("\n", kBlank));
    }
    b.push_back(Essential(safeFilePickerView(filePicker) + "\n"));
    b.push_back(Decorative("\n", kBlank));
    AddHelp(b, width, "↑/↓: Navigate Files • ←: Parent Dir • →/Enter: Open Dir • Enter: Select File • Esc: Go Back");
    return b;
  }

  AddTitle(b, "Authentication Configuration");
  b.push_back(Decorative(Subtitle("Select authentication method for VARO Node:") + "\n", kInfo));
  b.push_back(Decorative("\n\n", kBlank));
  const std::string selected = selectedFile.empty()
                                   ? ""
                                   : SuccessTextStyle.Render("     Selected: " + tui::SafeLine(selectedFile)) + "\n";

  b.push_back(Essential(Option("%s Auto Provision (Recommended)", authMethodCursor == 0) + "\n"));
  AddDescription(b, "     Centralized key management with automatic provisioning");
  b.push_back(authMethodCursor == 0 && !selected.empty() ? Essential(selected) : Decorative("\n", kBlank));
  b.push_back(Decorative("\n", kBlank));

  b.push_back(Essential(Option("%s Device Credentials Setup (Advanced)", authMethodCursor == 1) + "\n"));
  b.push_back(Decorative(Subtitle("     Manual configuration with pre-configured credentials") + "\n", kDetail));
  b.push_back(Decorative("\n", kBlank));
  if (authMethodCursor == 1 && !selected.empty()) {
    b.push_back(Essential(selected));
  } else {
    b.push_back(Decorative("\n", kBlank));  // the box's top margin
  }
  const std::string tutorial = "Tutorial for getting VARO Node Device Credential File & Key:\n" +
                               std::string(build::kDocsURL);
  b.push_back(Decorative(FitBox(BoxStyle.MarginTop(0), tutorial, width) + "\n", kInfo));
  const size_t logAt = b.size();
  b.push_back(Decorative("\n", kBlank));
  b.push_back(Decorative(RenderSeparator(width), kRule));
  b.push_back(Decorative("\n\n", kBlank));
  if (!selectedFile.empty()) {
    b.push_back(Compactable(
        SuccessTextStyle.Render("Authentication file selected\n\nPress 'n' to continue or Enter to change file") + "\n",
        SuccessTextStyle.Render("Authentication file selected • Press 'n' to continue") + "\n", kTight));
  } else {
    b.push_back(Compactable(Subtitle("No file selected\n\nPress Enter to browse and select a file") + "\n\n",
                            Subtitle("No file selected • Press Enter to browse") + "\n", kTight));
  }
  b.push_back(Decorative("\n", kBlank));
  AddHelp(b, width,
          selectedFile.empty() ? "↑/↓: Select Method • Enter: Choose File • Esc: Go Back"
                               : "↑/↓: Change Method • Enter: Change File • n: Next Step • Esc: Go Back");
  addDebugLogBlocks(b, logAt);
  return b;
}

std::string InstallWizard::renderLicenseStep() const { return FitRuns(licenseBlocks(), 0, 0); }
std::string InstallWizard::renderCredentialSourceStep() const { return FitRuns(credentialSourceBlocks(), 0, 0); }
std::string InstallWizard::renderAuthStep() const { return FitRuns(authBlocks(), 0, 0); }

}  // namespace varo::screens
