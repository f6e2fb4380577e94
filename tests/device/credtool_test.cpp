// The credential tool writes files that the device code accepts exactly as
// it accepts files made by the service.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "device/credential_file.h"
#include "fixture.h"

namespace varo {
namespace {

using testing_support::FakeMachine;
using testing_support::ReadAll;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFixture;

// Wraps an argument in single quotes for the shell. Nothing can be escaped inside such quotes, so
// an embedded one closes the string, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ToolRun {
  int status;
  std::string err;
};

// Runs the tool as a separate process through the shell, so it sees the environment set by
// ScopedEnv but not the fake machine, which exists only in the test process. Each run overwrites
// stderr.txt in the directory.
ToolRun Credtool(const TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = Quote(VARO_BINARY_DIR "/varo-credtool");
  for (const auto& a : args) cmd += " " + Quote(a);
  const std::string errFile = dir / "stderr.txt";
  cmd += " 2>" + Quote(errFile);
  const int raw = std::system(cmd.c_str());
  // The wait status holds an exit code only after a normal exit; any other end yields -1, which
  // matches neither the 0 nor the 1 the tests expect.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadAll(errFile)};
}

class CredtoolTest : public ::testing::Test {
 protected:
  TempDir dir_;
  FakeMachine machine_;
  ScopedEnv id_{"DEVICE_ID", "dev-7"};
  // DEVICE_SS and DEVICE_SN are cleared so that values from the surrounding shell can't change a
  // result.
  ScopedEnv ss_{"DEVICE_SS", std::nullopt};
  ScopedEnv sn_{"DEVICE_SN", std::nullopt};
};

TEST_F(CredtoolTest, MasterKeysValidate) {
  const std::string fromCert = dir_ / "cert.bin";
  ASSERT_EQ(
      Credtool(dir_, {"masterkey", "--out", fromCert, "--cert", "QUJD", "--endpoint", "https://core.example"}).status,
      0);
  EXPECT_FALSE(ValidateAuthFile(fromCert, AuthMethod::kAutoProvision, machine_.sources()));
  struct stat st {};
  ::stat(fromCert.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string body = R"({"deviceCert":"QUJD","serviceEndPoint":"x"})";
  WriteFixture(dir_ / "body.json", body);
  const std::string fromFile = dir_ / "file.bin";
  ASSERT_EQ(Credtool(dir_,
                     {"masterkey", "--out", fromFile, "--passphrase", "site.pass", "--json-file", dir_ / "body.json"})
                .status,
            0);
  EXPECT_EQ(DecryptAndReadDataStr(fromFile, "site.pass").value(), body);
  ScopedEnv ss("DEVICE_SS", "site.pass");
  EXPECT_FALSE(ValidateAuthFile(fromFile, AuthMethod::kAutoProvision, machine_.sources()));
}

TEST_F(CredtoolTest, AuthInfoIsBoundToTheGivenDevice) {
  machine_.File("etc/board", "LMX-3308H\n");
  const std::string out = dir_ / "auth.bin";
  ASSERT_EQ(Credtool(dir_, {"authinfo", "--out", out, "--device-id", "dev-7", "--model", "LMX-3308H", "--body",
                            "device secret material"})
                .status,
            0);
  EXPECT_EQ(DecryptAndReadDataSN(out, GetDeviceSerialNumber(), machine_.sources()).value(), "device secret material");
  EXPECT_FALSE(ValidateAuthFile(out, AuthMethod::kAuthInfoFile, machine_.sources()));

  // Raw plain bytes reach the file unpadded, for broken-padding fixtures.
  ASSERT_EQ(Credtool(dir_, {"authinfo", "--out", out, "--device-id", "dev-7", "--model", "LMX-3308H", "--secret",
                            GetDeviceSerialNumber(), "--raw-plain", "--body", "0123456789abcdeX"})
                .status,
            0);
  EXPECT_EQ(std::filesystem::file_size(out), 32u);
  EXPECT_EQ(DecryptAndReadDataSN(out, GetDeviceSerialNumber(), machine_.sources()).error().message(),
            "\n due to mismatched registered VARO Node information (e.g., Device Id or Hardware Model Name)");
}

TEST_F(CredtoolTest, BadUsageFailsWithoutWriting) {
  const std::string out = dir_ / "out.bin";
  // The text given with --raw-plain is 17 bytes long, one more than the 16-byte body accepted in
  // the test above.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"masterkey", "--out", out},
      {"masterkey", "--out", out, "--json", "{}", "--json-file", dir_ / "body.json"},
      {"masterkey", "--out", out, "--cert", "QUJD"},
      {"masterkey", "--out", out, "--json-file", dir_ / "absent.json"},
      {"masterkey", "--json", "{}"},
      {"masterkey", "--out", out, "--json", "{}", "--colour", "red"},
      {"masterkey", "--out", out, "--json", "seventeen bytes!!", "--raw-plain"},
      {"authinfo", "--out", out, "--model", "M", "--body", "x"},
      {"authinfo", "--out", out, "--device-id", "d", "--model", "M"},
      {"authinfo", "--out", out, "--device-id"},
  };
  for (const auto& args : cases) {
    ToolRun r = Credtool(dir_, args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_EQ(r.status, 1) << joined;
    EXPECT_NE(r.err.find("credtool: "), std::string::npos) << joined << r.err;
    // The cases that name an output share this one path and nothing removes it, so a file left by
    // one would also fail those after it.
    EXPECT_FALSE(std::filesystem::exists(out)) << joined;
  }
}

}  // namespace
}  // namespace varo
