/*
 * Tells one typed character from a key name by its UTF-8 lead byte.
 */
#include "tui/msg.h"

namespace varo::tui {

bool KeyMsg::IsText() const {
  if (key.empty()) return false;
  const auto lead = static_cast<unsigned char>(key[0]);
  if (lead < 0x20 || lead == 0x7f) return false;
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  // "up" gives len 1 but size 2, so false.
  return key.size() == len;
}

}  // namespace varo::tui
