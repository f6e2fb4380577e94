// Terminal input: the same bytes fed whole and in pieces (as reads may split
// them anywhere) must give the same keys and pastes; pieces with a quiet gap
// after each (Flush) must not crash. The first input byte picks the piece
// sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tui/key_decoder.h"
#include "tui/msg.h"

namespace {

using varo::tui::KeyMsg;
using varo::tui::Msg;
using varo::tui::PasteMsg;

// Keys as "k:<name>", pastes as "p:<text>", adjacent paste pieces joined.
std::vector<std::string> Describe(const std::vector<Msg>& msgs) {
  std::vector<std::string> out;
  for (const Msg& m : msgs) {
    if (const auto* k = m.As<KeyMsg>()) {
      if (k->key.empty()) std::abort();  // a key always has a name
      out.push_back("k:" + k->key);
    } else if (const auto* p = m.As<PasteMsg>()) {
      if (!out.empty() && out.back().rfind("p:", 0) == 0) {
        out.back() += p->text;
      } else {
        out.push_back("p:" + p->text);
      }
    } else {
      std::abort();  // the decoder makes nothing else
    }
  }
  return out;
}

void Append(std::vector<Msg>& to, std::vector<Msg> from) {
  for (Msg& m : from) to.push_back(std::move(m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned seed = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<Msg> whole;
  {
    varo::tui::KeyDecoder d;
    Append(whole, d.Feed(bytes));
    Append(whole, d.Flush());
  }

  std::vector<Msg> split;
  std::vector<Msg> gaps;
  {
    varo::tui::KeyDecoder d;
    varo::tui::KeyDecoder withGaps;
    std::size_t i = 0;
    unsigned step = seed;
    while (i < bytes.size()) {
      const std::size_t n = 1 + step % 7;
      const std::string_view piece = bytes.substr(i, n);
      Append(split, d.Feed(piece));
      Append(gaps, withGaps.Feed(piece));
      (void)withGaps.Pending();
      Append(gaps, withGaps.Flush());
      i += piece.size();
      step = step * 37 + 11;
    }
    Append(split, d.Flush());
  }

  if (Describe(whole) != Describe(split)) std::abort();
  (void)Describe(gaps);
  return 0;
}
