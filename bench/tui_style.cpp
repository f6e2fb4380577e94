// Cost of drawing a full 200x60 screen through the style layer, as a screen
// does on every frame: title bar, titles, option lines, framed boxes with a
// scrolled viewport inside, a separator, a progress bar and the help line.
#include <benchmark/benchmark.h>

#include <string>

#include "screens/kit/layout.h"
#include "screens/kit/styles.h"
#include "tui/color.h"
#include "tui/text_width.h"
#include "tui/widgets/progress_bar.h"
#include "tui/widgets/viewport.h"

namespace varo {
namespace {

using namespace screens;

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// The wide characters and the combining accent make bytes, code points and columns differ, so
// width code cannot take a plain ASCII path throughout. The space after \x81 ends the hex escape;
// a hex digit there would be read as part of it.
std::string Description() {
  std::string s;
  for (int i = 0; i < 120; ++i) {
    s += "  • Feature line " + std::to_string(i) +
         " explains what the node does, with wide 漢字 and combining e\xcc\x81 characters\n";
  }
  return s;
}

// The viewport and the bar come in as const and the bar's fraction is fixed, so repeated frames
// draw the same state. Padding comes last because it needs the finished text to bring it to
// kHeight.
std::string FullScreen(const tui::Viewport& vp, const tui::ProgressBar& bar) {
  std::string out = RenderHeaderWithWidth("  VARO NODE SETUP WIZARD  ", kWidth) + "\n\n";
  out += RenderTitle("Device Credential Setup") + "\n";
  out += RenderSubtitle("How would you like to set up your device credentials?") + "\n";
  out += SelectedMenuItemStyle.Render("⦿ Register & Connect device to VARO site") + "\n";
  out += SubtitleStyle.Render("     Connect to Public VARO Site and provision this device") + "\n";
  out += MenuItemStyle.Render("○ Use Local Credential File") + "\n";
  out += SubtitleStyle.Render("     I already have a device credential file (.bin)") + "\n";
  out += RenderSeparator(kWidth) + "\n";
  out += RenderBoxWithWidth(vp.View(), kWidth) + "\n";
  out += bar.ViewAs(0.42) + "\n\n";
  out += checkDoneStyle.Render("✓ Prepare and copy files") + "\n";
  out += checkActiveStyle.Render("⠋ Download container images") + "\n";
  out += checkHintStyle.Render("    First-time setup downloads several images") + "\n";
  out += HelpStyle.Render("↑/↓: Select Option • Enter: Continue • Esc: Go Back");
  return padToHeight(out, kHeight);
}

void BM_FullScreen(benchmark::State& state) {
  // The profile is a global setting, so it is set before anything is drawn; the benchmark argument
  // carries the enum value as an integer.
  tui::SetColorProfile(static_cast<tui::ColorProfile>(state.range(0)));
  // The window is 190 by 30 against 120 lines of text. Content is set before scrolling, as an
  // empty viewport has nothing to scroll through; 17 lines down leaves text hidden both above and
  // below.
  tui::Viewport vp(kWidth - 10, kHeight - 30);
  vp.SetContent(Description());
  vp.LineDown(17);
  tui::ProgressBar bar(tui::Color::Hex("#5A56E0"), tui::Color::Hex("#EE6FF8"));
  bar.SetWidth(kWidth - 20);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string screen = FullScreen(vp, bar);
    // Overwritten on each pass, so the counter reports the size of one frame, not a sum. It shows
    // how much the escape sequences of each colour profile add.
    bytes = screen.size();
    benchmark::DoNotOptimize(screen);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_FullScreen)
    ->ArgName("profile")
    ->Arg(static_cast<int>(tui::ColorProfile::kTrueColor))
    ->Arg(static_cast<int>(tui::ColorProfile::kAnsi256))
    ->Arg(static_cast<int>(tui::ColorProfile::kAnsi16))
    ->Arg(static_cast<int>(tui::ColorProfile::kNoColor))
    ->Unit(benchmark::kMicrosecond);

void BM_StringWidth(benchmark::State& state) {
  // The visible part takes 189 columns: 180 for the x's, 8 for four wide characters and 1 for the
  // accented e. The colour sequences at both ends take none.
  const std::string line = "\x1b[1;38;2;25;118;210m" + std::string(180, 'x') + "漢字漢字e\xcc\x81\x1b[0m";
  for (auto _ : state) benchmark::DoNotOptimize(tui::StringWidth(line));
}
BENCHMARK(BM_StringWidth);

// The lines are at most about 91 columns wide, so at 200 none has to be broken: this times the
// measuring of text that already fits.
void BM_WrapText(benchmark::State& state) {
  const std::string text = Description();
  for (auto _ : state) benchmark::DoNotOptimize(wrapText(text, kWidth, "  "));
}
BENCHMARK(BM_WrapText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varo
