// The program's look: its palette, the named text styles every screen draws
// with, and render helpers for the recurring pieces (titles, the title bar,
// framed boxes, the heavy rule).
//
// The styles are built once, at static initialisation, and only read after
// that. Helpers that depend on a width derive a modified copy per call and
// never change the shared styles.
#pragma once

#include <string>
#include <string_view>

#include "tui/color.h"
#include "tui/style.h"

namespace varo::screens {

// Palette.
inline constexpr tui::Color PrimaryColor{0x19, 0x76, 0xd2};  // #1976d2
inline constexpr tui::Color SuccessColor{0x4c, 0xaf, 0x50};  // #4caf50
inline constexpr tui::Color WarningColor{0xff, 0x98, 0x00};  // #ff9800
inline constexpr tui::Color ErrorColor{0xf4, 0x43, 0x36};    // #f44336
inline constexpr tui::Color InfoColor{0x21, 0x96, 0xf3};     // #2196f3
inline constexpr tui::Color MutedColor{0x9e, 0x9e, 0x9e};    // #9e9e9e
inline constexpr tui::Color WhiteColor{0xff, 0xff, 0xff};    // #ffffff
inline constexpr tui::Color BorderColor{0x42, 0x42, 0x42};   // #424242

// Named styles.
extern const tui::Style TitleStyle;             // page and step titles
extern const tui::Style SubtitleStyle;          // subtitles, descriptions
extern const tui::Style MenuItemStyle;          // an option line
extern const tui::Style SelectedMenuItemStyle;  // the highlighted option line
extern const tui::Style BoxStyle;               // neutral framed panel
extern const tui::Style SuccessBoxStyle;
extern const tui::Style ErrorBoxStyle;
extern const tui::Style WarnBoxStyle;
extern const tui::Style SuccessStyle;  // emphasised good state
extern const tui::Style MutedStyle;    // de-emphasised value
extern const tui::Style WarningStyle;  // emphasised warning
extern const tui::Style ErrorStyle;    // emphasised error
extern const tui::Style HelpStyle;     // key-help line at the bottom
extern const tui::Style HeaderStyle;   // title bar at the top of a screen
extern const tui::Style FooterStyle;   // device/version footer
extern const tui::Style SuccessTextStyle;
extern const tui::Style ErrorTextStyle;

// Install checklist.
extern const tui::Style checkDoneStyle;
extern const tui::Style checkActiveStyle;
extern const tui::Style checkPendingStyle;
extern const tui::Style checkHintStyle;

std::string RenderTitle(std::string_view text);
std::string RenderSubtitle(std::string_view text);
std::string RenderSuccessBox(std::string_view text);
std::string RenderErrorBox(std::string_view text);

// The title bar, 80 columns wide.
std::string RenderHeader(std::string_view text);
// The title bar at the window width, at least 20 columns.
std::string RenderHeaderWithWidth(std::string_view text, int width);

// A framed box for a window `width` columns wide. Below 1 the box keeps its
// natural size. Otherwise content lines wider than BoxInnerWidth(width) are
// wrapped to it, so the box never loses its right edge, and when
// 1 <= width <= 199 the box is at most width - 4 columns wide.
std::string RenderBoxWithWidth(std::string_view text, int width);
// The content width of those boxes: width - 10 (width - 6 from 200 columns
// on), at least 1; 0 when the width is unknown (below 1).
int BoxInnerWidth(int width);
std::string RenderSuccessBoxWithWidth(std::string_view text, int width);
std::string RenderErrorBoxWithWidth(std::string_view text, int width);
std::string RenderWarnBoxWithWidth(std::string_view text, int width);

// The four kinds of framed box and their styles (BoxStyle, SuccessBoxStyle,
// ErrorBoxStyle, WarnBoxStyle).
enum class BoxKind { kNeutral, kSuccess, kError, kWarn };
const tui::Style& BoxStyleOf(BoxKind kind);
// RenderBoxWithWidth in the style of `kind`.
std::string RenderKindBoxWithWidth(BoxKind kind, std::string_view text, int width);

// The heavy rule "━━━…" ("===" in ASCII) and a line break: the window width minus 2 (80 - 2
// when the width is below 1 or above 200), at least 20 marks. Unstyled.
std::string RenderSeparator(int width);

}  // namespace varo::screens
