#include "tui/color.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace varo::tui {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The basic colours as xterm draws them by default.
constexpr std::array<Color, 16> kAnsi16 = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// Levels of one axis of the 6x6x6 colour cube.
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

// Colours are compared in CIELAB, where distance follows what the eye sees;
// plain RGB distance would turn muted greens and oranges into greys.
struct Lab {
  double l, a, b;
};

// sRGB channel value to linear light, tabulated at compile time (GCC folds
// the power function in constant expressions), so no maths library is needed
// at run time.
constexpr std::array<double, 256> MakeLinearTable() {
  std::array<double, 256> t{};
  for (int i = 0; i < 256; ++i) {
    const double c = i / 255.0;
    t[i] = c <= 0.04045 ? c / 12.92 : __builtin_pow((c + 0.055) / 1.055, 2.4);
  }
  return t;
}
#if defined(__clang__)
// clang does not fold it (the fuzz build): computed once at start-up there.
const auto kLinear = MakeLinearTable();
#else
constexpr auto kLinear = MakeLinearTable();
#endif

double Linear(uint8_t v) { return kLinear[v]; }

// Cube root by Newton's method; t lies in (0.008856, 1.1] here, where twenty
// steps from 1 reach full double precision.
double CubeRoot(double t) {
  double y = 1.0;
  for (int i = 0; i < 20; ++i) y = (2.0 * y + t / (y * y)) / 3.0;
  return y;
}

double LabF(double t) { return t > 0.008856 ? CubeRoot(t) : 7.787 * t + 16.0 / 116.0; }

Lab ToLab(Color c) {
  const double r = Linear(c.r);
  const double g = Linear(c.g);
  const double b = Linear(c.b);
  // sRGB to XYZ (D65), normalised by the white point.
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883;
  const double fx = LabF(x);
  const double fy = LabF(y);
  const double fz = LabF(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double Distance(const Lab& p, const Lab& q) {
  const double dl = p.l - q.l;
  const double da = p.a - q.a;
  const double db = p.b - q.b;
  return dl * dl + da * da + db * db;
}

int NearestCubeLevel(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  }
  return best;
}

std::atomic<int> g_profile{-1};

}  // namespace

std::optional<Color> Color::Parse(std::string_view hex) {
  if (!hex.empty() && hex.front() == '#') hex.remove_prefix(1);
  if (hex.size() != 3 && hex.size() != 6) return std::nullopt;
  int v[6];
  for (size_t i = 0; i < hex.size(); ++i) {
    v[i] = HexDigit(hex[i]);
    if (v[i] < 0) return std::nullopt;
  }
  if (hex.size() == 3) {
    return Color{static_cast<uint8_t>(v[0] * 17), static_cast<uint8_t>(v[1] * 17), static_cast<uint8_t>(v[2] * 17)};
  }
  return Color{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
               static_cast<uint8_t>(v[4] * 16 + v[5])};
}

Color Color::Hex(std::string_view hex) { return Parse(hex).value_or(Color{}); }

ColorProfile DetectColorProfile(const std::function<const char*(const char*)>& getenv, bool output_is_terminal) {
  if (getenv("NO_COLOR") != nullptr || !output_is_terminal) return ColorProfile::kNoColor;
  const char* term = getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return ColorProfile::kNoColor;
  if (const char* ct = getenv("COLORTERM")) {
    if (std::strcmp(ct, "truecolor") == 0 || std::strcmp(ct, "24bit") == 0) {
      return ColorProfile::kTrueColor;
    }
  }
  if (term != nullptr && std::strstr(term, "256color") != nullptr) return ColorProfile::kAnsi256;
  return ColorProfile::kAnsi16;
}

ColorProfile CurrentColorProfile() {
  int profile = g_profile.load(std::memory_order_relaxed);
  if (profile < 0) {
    // Detection is idempotent, so a race between two first callers is harmless.
    const auto detected = DetectColorProfile([](const char* n) { return std::getenv(n); }, isatty(STDOUT_FILENO) == 1);
    int expected = -1;
    g_profile.compare_exchange_strong(expected, static_cast<int>(detected));
    profile = g_profile.load();
  }
  return static_cast<ColorProfile>(profile);
}

void SetColorProfile(ColorProfile profile) { g_profile.store(static_cast<int>(profile)); }

int NearestAnsi256(Color c) {
  const int ri = NearestCubeLevel(c.r);
  const int gi = NearestCubeLevel(c.g);
  const int bi = NearestCubeLevel(c.b);
  const Color cube{static_cast<uint8_t>(kCubeLevels[ri]), static_cast<uint8_t>(kCubeLevels[gi]),
                   static_cast<uint8_t>(kCubeLevels[bi])};
  const int cube_index = 16 + 36 * ri + 6 * gi + bi;

  // Grey ramp 232-255: levels 8, 18, ..., 238.
  const int mean = (c.r + c.g + c.b) / 3;
  int gray_step = (mean - 8 + 5) / 10;
  if (gray_step < 0) gray_step = 0;
  if (gray_step > 23) gray_step = 23;
  const auto level = static_cast<uint8_t>(8 + 10 * gray_step);
  const Color gray{level, level, level};

  const Lab lab = ToLab(c);
  return Distance(lab, ToLab(gray)) < Distance(lab, ToLab(cube)) ? 232 + gray_step : cube_index;
}

int NearestAnsi16(Color c) {
  static const std::array<Lab, 16> palette = [] {
    std::array<Lab, 16> labs{};
    for (size_t i = 0; i < kAnsi16.size(); ++i) labs[i] = ToLab(kAnsi16[i]);
    return labs;
  }();
  const Lab lab = ToLab(c);
  int best = 0;
  for (int i = 1; i < 16; ++i) {
    if (Distance(lab, palette[i]) < Distance(lab, palette[best])) best = i;
  }
  return best;
}

void AppendColorParams(std::string& out, Color c, bool background, ColorProfile profile) {
  if (profile == ColorProfile::kNoColor) return;
  if (!out.empty()) out += ';';
  switch (profile) {
    case ColorProfile::kTrueColor:
      out += background ? "48;2;" : "38;2;";
      out += std::to_string(c.r);
      out += ';';
      out += std::to_string(c.g);
      out += ';';
      out += std::to_string(c.b);
      break;
    case ColorProfile::kAnsi256:
      out += background ? "48;5;" : "38;5;";
      out += std::to_string(NearestAnsi256(c));
      break;
    case ColorProfile::kAnsi16: {
      const int n = NearestAnsi16(c);
      const int base = n < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      out += std::to_string(base + n % 8);
      break;
    }
    case ColorProfile::kNoColor: break;
  }
}

}  // namespace varo::tui
