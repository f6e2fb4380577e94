// Answering the plain line mode in a recording tmux Session (tmux_session.h):
// waits on what the program wrote (its raw output, the whole conversation,
// not only the lines still on the screen) and types the number of a choice.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "support/tmux_session.h"

namespace varo::testsupport {

// How many times `text` occurs in `out`.
inline size_t CountOf(const std::string& out, const std::string& text) {
  size_t n = 0;
  for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
  return n;
}

// Waits until the program has written `text` more than `seen` times.
inline bool WaitWritten(const Session& s, const std::string& text, size_t seen = 0,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (CountOf(s.RawOutput(), text) > seen) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "never written: \"" << text << "\"; the screen:\n" << s.Screen();
  return false;
}

// Types a line and Enter.
inline void Answer(const Session& s, const std::string& line) {
  if (!line.empty()) s.Keys("-l " + Quote(line));
  s.Keys("Enter");
}

// Answers the page that offers the choice starting with `label` ("2)
// masterKey.bin") with its number, as the latest page printed it.
inline void Choose(const Session& s, const std::string& label) {
  ASSERT_TRUE(WaitWritten(s, ") " + label));
  const std::string out = s.RawOutput();
  const size_t at = out.rfind(") " + label);
  size_t start = at;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(out[start - 1]))) --start;
  ASSERT_LT(start, at) << label;
  Answer(s, out.substr(start, at - start));
}

}  // namespace varo::testsupport
