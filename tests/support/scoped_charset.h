// Sets the process-wide character set (and colour profile) for one scope.
#pragma once

#include "tui/charset.h"
#include "tui/color.h"

namespace varo::testing {

// The initialisers read both current values before the constructor body overwrites them, and the
// destructor puts them back, so nested guards must unwind in reverse order. Copies are deleted
// because a second destructor would restore the same values again.
class ScopedCharset {
 public:
  explicit ScopedCharset(tui::Charset charset, tui::ColorProfile profile = tui::ColorProfile::kAnsi16)
      : charset_(tui::CurrentCharset()), profile_(tui::CurrentColorProfile()) {
    tui::SetCharset(charset);
    tui::SetColorProfile(profile);
  }
  ~ScopedCharset() {
    tui::SetCharset(charset_);
    tui::SetColorProfile(profile_);
  }
  ScopedCharset(const ScopedCharset&) = delete;
  ScopedCharset& operator=(const ScopedCharset&) = delete;

 private:
  tui::Charset charset_;
  tui::ColorProfile profile_;
};

}  // namespace varo::testing
