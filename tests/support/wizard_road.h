// Steps of the install wizard in a real terminal that several tests walk:
// into the wizard, through the licence, and the check of the master key the
// confirmation shows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>

#include "support/tmux_session.h"

namespace varo::testsupport {

// Main menu → "Setup VARO Node": the licence step.
inline void OpenWizard(const Session& s) {
  ASSERT_TRUE(s.WaitFor("Main Menu"));
  s.Keys("j");
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("License Agreement"));
}

// On the licence step: to its end, accepted, on to the credential source.
inline void AcceptLicence(const Session& s) {
  s.Keys("End");
  EXPECT_TRUE(s.WaitFor("# 100%"));
  s.Keys("Space");
  ASSERT_TRUE(s.WaitFor("☑ I have read and accept"));
  s.Keys("Enter");
  ASSERT_TRUE(s.WaitFor("Device Credential Setup"));
}

// The master key the confirmation shows: a file in `dir` whose name starts
// with `prefix`, private to its owner (0600) and holding `bytes`. The box may
// wrap the path onto a line of its own.
inline void ExpectShownPrivateKey(const Session& s, const std::string& dir, const std::string& prefix,
                                  std::string_view bytes) {
  const std::regex shown("Master Key:[\\s│]+(" + dir + "/" + prefix + "[^ ]+\\.bin)");
  std::smatch m;
  const std::string screen = s.Screen();
  ASSERT_TRUE(std::regex_search(screen, m, shown)) << screen;
  const std::string path = m[1];
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
  EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(bytes)) << path;
}

}  // namespace varo::testsupport
