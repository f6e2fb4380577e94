// 24-bit colours and the terminal's colour profile.
//
// Styles name their colours in 24-bit RGB. How a colour reaches the terminal
// depends on what the terminal can show, the colour profile, which is picked
// once at start from the environment: true colour, the 256-colour palette,
// the 16 basic colours, or no colour at all. On the smaller palettes a colour
// degrades to the nearest available one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varo::tui {

struct Color {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;

  // Parses "#rrggbb" or "#rgb" (the "#" is optional, either letter case).
  static std::optional<Color> Parse(std::string_view hex);
  // Parses a literal known to be valid; an invalid one gives black.
  static Color Hex(std::string_view hex);

  bool operator==(const Color&) const = default;
};

enum class ColorProfile {
  kNoColor,    // no colours (bold, italic and reverse video remain)
  kAnsi16,     // the 16 basic colours (SGR 30-37, 90-97)
  kAnsi256,    // the xterm 256-colour palette
  kTrueColor,  // 24-bit RGB
};

// The profile for a terminal described by its environment: none when
// NO_COLOR is set (to anything), the output is not a terminal or TERM is
// "dumb"; true colour when COLORTERM is "truecolor" or "24bit"; 256 colours
// when TERM contains "256color"; 16 colours otherwise (the Linux console, a
// plain xterm).
ColorProfile DetectColorProfile(const std::function<const char*(const char*)>& getenv, bool output_is_terminal);

// The process-wide profile used when rendering. Detected on first use from
// the real environment and standard output; SetColorProfile replaces it (at
// start-up, or in tests).
ColorProfile CurrentColorProfile();
void SetColorProfile(ColorProfile profile);

// Nearest entry of the xterm 256-colour palette (indices 16-255: the 6x6x6
// cube and the grey ramp) and nearest of the 16 basic colours (0-15).
int NearestAnsi256(Color c);
int NearestAnsi16(Color c);

// Appends the SGR parameters selecting the colour as foreground or background
// under the profile ("38;2;r;g;b", "38;5;n", "31", ...), preceded by ";" when
// `out` is not empty. Nothing is appended under kNoColor.
void AppendColorParams(std::string& out, Color c, bool background, ColorProfile profile);

}  // namespace varo::tui
