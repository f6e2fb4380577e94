// No secret in any record. The real program runs, in debug mode, every road
// that handles a secret — the wizard's VARO Core road against the stand-in
// server, the automated install with a master key, a credential update in the
// panel, -status -json, -check, -support-bundle, -metrics and the Ansible
// info module's facts — and afterwards every
// record it left is searched for every secret in its raw form and the usual
// encodings: standard output and error, the terminal screens, the debug logs,
// every file under /opt/Morvel, /var/lib/varo-node-activator and
// /var/log/varo-node (the operations journal), the unpacked
// support bundle, and the command line and environment of every process the
// program started (logging wrappers for each program it starts by name come
// first on its PATH).
//
// Allowed: the installed credential files themselves (res/masterkey.bin,
// res/authinfo.bin), and the node's messaging password in the two places that
// configure the agents with it (the Compose file with its backup, and the
// system agent's systemcfg.json).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cloud/core_api_client.h"
#include "core/base64.h"
#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core_test_server.h"
#include "engine_fixture.h"
#include "net/url.h"
#include "node/status.h"
#include "support/tmux_session.h"
#include "test_certificates.h"
#include "varo/build_config.h"

namespace varo::engine_test {
namespace {

using namespace std::chrono_literals;
using testsupport::Session;
namespace fs = std::filesystem;

constexpr const char* kLogDir = "/var/log/varo-node";
// The programs the activator starts, all by name through PATH.
const std::vector<std::string> kStartedPrograms = {"docker", "docker-compose", "gunzip", "gzip"};

struct Secret {
  std::string name;
  std::string value;
};

struct Record {
  std::string where;
  std::string text;
};

std::string Hex(std::string_view bytes, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The forms a value could be written in: raw, hex, URL- and JSON-escaped,
// and Base64 (standard and URL-safe) at each of the three alignments a value
// can have inside a longer encoded stream — only the groups made of the
// value's own bytes, since the last one mixes with what follows. A long
// binary value (a credential file) is looked for by its first and last 32
// bytes as well, so that a part of it is found too.
std::vector<std::string> Forms(const std::string& value) {
  std::vector<std::string> forms = {value};
  std::vector<std::string> parts = {value};
  if (value.size() > 64) {
    parts = {value.substr(0, 32), value.substr(value.size() - 32)};
    forms.insert(forms.end(), parts.begin(), parts.end());
  }
  for (const std::string& p : parts) {
    forms.push_back(Hex(p, false));
    forms.push_back(Hex(p, true));
    for (std::size_t shift = 0; shift < 3 && shift < p.size(); ++shift) {
      const std::size_t groups = (p.size() - shift) / 3;
      if (groups < 3) continue;
      std::string b64 = Base64Encode(p.substr(shift)).substr(0, groups * 4);
      forms.push_back(b64);
      std::replace(b64.begin(), b64.end(), '+', '-');
      std::replace(b64.begin(), b64.end(), '/', '_');
      forms.push_back(b64);
    }
  }
  forms.push_back(net::QueryEscape(value));
  const std::string json = nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  forms.push_back(json.substr(1, json.size() - 2));
  std::sort(forms.begin(), forms.end());
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// "secret name in record" for every secret found in a record, in any form.
std::vector<std::string> Leaks(const std::vector<Record>& records, const std::vector<Secret>& secrets,
                               const std::set<std::pair<std::string, std::string>>& allowed = {}) {
  std::vector<std::string> found;
  for (const Secret& s : secrets) {
    const std::vector<std::string> forms = Forms(s.value);
    for (const Record& r : records) {
      if (allowed.count({s.name, r.where})) continue;
      for (const std::string& f : forms) {
        if (r.text.find(f) != std::string::npos) {
          found.push_back(s.name + " in " + r.where);
          break;
        }
      }
    }
  }
  return found;
}

void AddTree(std::vector<Record>& records, const std::string& root, const std::set<std::string>& skip = {}) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || skip.count(it->path().string())) continue;
    records.push_back({it->path().string(), Slurp(it->path().string())});
  }
}

// The search finds a planted value in each of its forms, and nothing in a
// clean text or where the value is allowed.
void ExpectSearchFindsPlantedValues() {
  const Secret password{"password", "pa ss&w\"rd/+9"};
  std::string binary(200, '\0');
  for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 + 11);
  const Secret file{"file", binary};
  const std::vector<std::pair<std::string, std::string>> planted = {
      {"raw", "x" + password.value + "y"},
      {"base64", "x" + Base64Encode("ab" + password.value + "cd")},
      {"base64 shifted", Base64Encode("z" + password.value)},
      {"hex", "id=" + Hex(password.value, false) + ";"},
      {"url", "q=" + net::QueryEscape(password.value)},
      {"json", nlohmann::json{{"p", password.value}}.dump()},
      {"part of a file", "tail: " + binary.substr(150)},
      {"file as base64", Base64Encode("." + binary)},
  };
  for (const auto& [name, text] : planted) {
    EXPECT_FALSE(Leaks({{name, text}}, {password, file}).empty()) << name;
  }
  EXPECT_THAT(Leaks({{"clean", "password=*** " + Base64Encode("other")}}, {password, file}), ::testing::IsEmpty());
  EXPECT_THAT(Leaks({{"allowed", password.value}}, {password}, {{"password", "allowed"}}), ::testing::IsEmpty());
}

class SecretsEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    home = scratch + "/home";
    tmp = scratch + "/tmp";
    wrappers = scratch + "/bin";
    commandLog = scratch + "/started.log";
    for (const std::string& d : {home, tmp, wrappers}) ASSERT_FALSE(MkdirAll(d, 0755));
    // Each wrapper appends its command line and environment to the log, then
    // runs the real program.
    for (const std::string& name : kStartedPrograms) {
      const std::string real = testsupport::Shell("command -v " + name);
      if (real.empty()) continue;
      std::ofstream(wrappers + "/" + name)
          << "#!/bin/sh\n{ printf 'started:'; for a in \"$0\" \"$@\"; do printf ' [%s]' \"$a\"; done; "
             "printf '\\nenvironment:\\n'; env; printf '\\n'; } >> "
          << commandLog << "\nexec " << real.substr(0, real.find('\n')) << " \"$@\"\n";
      ASSERT_EQ(::chmod((wrappers + "/" + name).c_str(), 0755), 0);
    }
    path = wrappers + ":" + std::getenv("PATH");
    if (fs::exists(kLogDir)) {
      for (const auto& e : fs::directory_iterator(kLogDir)) logsBefore.insert(e.path().string());
    }
    hadLogDir = fs::exists(kLogDir);
  }
  void TearDown() override {
    if (fs::exists(kLogDir)) {
      for (const auto& e : fs::directory_iterator(kLogDir)) {
        if (!logsBefore.count(e.path().string())) fs::remove(e.path());
      }
      if (!hadLogDir) fs::remove(kLogDir);
    }
    EngineTest::TearDown();
  }

  // The program in debug mode with the wrappers first on its PATH.
  ProcessResult Program(const std::string& what, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"env", "PATH=" + path, "VARO_DEBUG=1", VARO_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult r = RunProgram(argv);
    records.push_back({what + " stdout", r.out});
    records.push_back({what + " stderr", r.err});
    return r;
  }
  std::unique_ptr<Session> Terminal(const std::string& env) const {
    return std::make_unique<Session>(110, 50,
                                     "PATH=" + wrappers + ":$PATH VARO_DEBUG=1 HOME=" + home + " SUDO_USER= " + env);
  }
  // Records what the terminal shows now.
  void Capture(const Session& s, const std::string& when) { records.push_back({"screen " + when, s.Screen()}); }

  std::string home, tmp, wrappers, commandLog, path;
  std::vector<Record> records;
  bool hadLogDir = false;
  std::set<std::string> logsBefore;
};

TEST_F(SecretsEngineTest, NoSecretInAnyRecord) {
  ExpectSearchFindsPlantedValues();
  if (HasFailure()) return;
  std::vector<Secret> secrets = {{"messaging password", std::string(build::kMessagingPassword)}};

  // 1. The wizard's VARO Core road, by password and by access token, up to
  // the confirmation with the downloaded key; leaving removes the key again.
  static const auto certs = testserver::GenerateTestCertificates();
  ASSERT_TRUE(certs.ok());
  auto server = testserver::CoreTestServer::Start(testserver::Transport::kSelfSigned, &*certs);
  ASSERT_TRUE(server.ok()) << server.error().message();
  const std::string cloudPassword = "Cl0ud \"pass\" & word/+";
  (*server)->Configure([&](testserver::Settings& st) { st.password = cloudPassword; });
  const std::string domain = "127.0.0.1:" + std::to_string((*server)->Port());
  // An access token as the browser login would hand it out.
  cloud::VAROCoreClient browser("https://" + domain, true);
  ASSERT_FALSE(browser.Login(testserver::Settings{}.username, cloudPassword));
  const std::string token = browser.AccessToken;
  const std::string refusedToken = "refused-token-" + Hex(std::to_string(::getpid()), false);
  {
    auto s = Terminal("TMPDIR=" + tmp);
    ASSERT_TRUE(s->WaitFor("Main Menu"));
    s->Keys("j");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("License Agreement"));
    s->Keys("End");
    s->Keys("Space");
    ASSERT_TRUE(s->WaitFor("☑"));
    s->Keys("Enter");
    s->Keys("Down");
    s->Keys("Down");
    ASSERT_TRUE(s->WaitFor("⦿ Download from VARO Core (Recommended)"));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("VARO Core Login Method"));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("VARO Core Login"));
    s->Keys("C-u");
    s->Keys("-l " + testsupport::Quote(domain));
    for (const std::string& text : {testserver::Settings{}.username, cloudPassword}) {
      s->Keys("Tab");
      s->Keys("-l " + testsupport::Quote(text));
    }
    Capture(*s, "cloud login typed");
    s->Keys("Tab");
    s->Keys("t");
    ASSERT_TRUE(s->WaitFor("[✓] Trust Self-Signed Certificates"));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Ready to Set Up", 30s));
    Capture(*s, "cloud confirmation");
    s->Keys("Escape");
    ASSERT_TRUE(s->WaitFor("VARO Core Login"));
    Capture(*s, "cloud back at login");

    // Again by a pasted access token (the device is registered by now, so
    // the registration clears the conflict first).
    s->Keys("Escape");
    ASSERT_TRUE(s->WaitFor("VARO Core Login Method"));
    s->Keys("Down");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("VARO Core Registration"));
    s->Keys("C-u");
    s->Keys("-l " + testsupport::Quote(domain));
    s->Keys("Tab");
    s->Keys("-l " + testsupport::Quote(refusedToken));
    Capture(*s, "cloud token typed");
    s->Keys("Tab");
    if (s->Screen().find("[✓] Trust Self-Signed Certificates") == std::string::npos) s->Keys("t");
    ASSERT_TRUE(s->WaitFor("[✓] Trust Self-Signed Certificates"));
    s->Keys("Enter");
    // A refused token: the step draws the recorded exchanges.
    ASSERT_TRUE(s->WaitFor("No Organizations Found", 30s));
    ASSERT_TRUE(s->WaitFor("API Debug Log"));
    Capture(*s, "cloud token refused");
    s->Keys("Tab");
    s->Keys("Tab");
    s->Keys("C-u");
    s->Keys("-l " + testsupport::Quote(token));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Ready to Set Up", 30s));
    Capture(*s, "cloud confirmation after the token");
    s->Keys("C-c");
    s->ExpectEndedAndRestored();
  }
  secrets.push_back({"VARO Core password", cloudPassword});
  secrets.push_back({"downloaded master key", (*server)->MasterKeyFile()});
  const std::vector<std::string> issued = (*server)->IssuedSecrets();
  // Session cookies, one-time codes, ID, access and refresh tokens, the
  // certificate inside the served key.
  ASSERT_GE(issued.size(), 6u);
  for (std::size_t i = 0; i < issued.size(); ++i) {
    secrets.push_back({"issued value " + std::to_string(i), issued[i]});
  }
  secrets.push_back({"pasted access token", token});
  secrets.push_back({"refused access token", refusedToken});
  int downloads = 0, deletions = 0;
  for (const auto& r : (*server)->Requests()) {
    downloads += r.path.ends_with("/devices/bootstrap");
    deletions += r.method == "DELETE";
  }
  EXPECT_EQ(downloads, 2) << "both roads reach the download";
  EXPECT_EQ(deletions, 1) << "the second registration clears the first";
  (*server)->Stop();

  // 2. The automated install with a master key whose certificate is known:
  // first with a broken image archive, which records the failure, then
  // with the real one.
  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  const std::string installCert = "install certificate " + Hex(std::to_string(::getpid()) + "-first", false);
  const std::string installKey = scratch + "/install-key.bin";
  WriteMasterKey(installKey, installCert);
  const nlohmann::json config = {{"AuthMethod", "AUTO_PROVISION"}, {"MasterKeyFile", installKey}, {"AutoStart", true}};
  ASSERT_FALSE(WriteFileWithSync(scratch + "/install.json", config.dump(), 0644));
  ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.ImagesTarballPath, "not a gzip stream", 0644));
  EXPECT_EQ(Program("failed install", {"-install-config", scratch + "/install.json"}).status, 1);
  records.push_back({"last install error", Slurp(nodeEnv.layout.LastInstallErrorPath)});
  EXPECT_THAT(records.back().text, ::testing::HasSubstr("[E3008]"));
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  ProcessResult installed = Program("install", {"-install-config", scratch + "/install.json"});
  ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
  secrets.push_back({"installed master key", Slurp(installKey)});
  secrets.push_back({"installed certificate", installCert});
  {
    auto [st, connected] = WaitForProvisionConnected(nodeEnv, Context::WithTimeout(Context::Background(), 1min), 30s,
                                                     1s);
    ASSERT_TRUE(connected) << st.Error;
  }

  // 3. A new master key through the panel's credential update.
  const std::string updateCert = "update certificate " + Hex(std::to_string(::getpid()) + "-second", false);
  WriteMasterKey(home + "/a-master.bin", updateCert);
  secrets.push_back({"updated master key", Slurp(home + "/a-master.bin")});
  secrets.push_back({"updated certificate", updateCert});
  {
    auto s = Terminal("");
    ASSERT_TRUE(s->WaitFor("Manage VARO Node"));
    s->Keys("j");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Containers", 30s));
    Capture(*s, "panel");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Select an option:"));
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("a-master.bin"));
    s->Keys("g");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("File selected and ready"));
    Capture(*s, "credential chosen");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Update Complete", 120s));
    Capture(*s, "credential updated");
    s->Keys("Enter");
    ASSERT_TRUE(s->WaitFor("Management Actions", 30s));
    Capture(*s, "panel after update");
    s->Keys("C-c");
    s->ExpectEndedAndRestored();
  }
  ASSERT_EQ(Slurp(nodeEnv.layout.MasterKeyPath), Slurp(home + "/a-master.bin"));

  // 4. The operator tools.
  EXPECT_EQ(Program("status", {"-status", "-json"}).status, 0);
  EXPECT_EQ(Program("check", {"-check"}).status, 0);
  const std::string bundle = scratch + "/support.tar.gz";
  ASSERT_EQ(Program("support bundle", {"-support-bundle", bundle}).status, 0);
  ASSERT_FALSE(MkdirAll(scratch + "/bundle", 0700));
  ASSERT_EQ(RunProgram({"tar", "-xzf", bundle, "-C", scratch + "/bundle"}).status, 0);
  // The fleet's view: a labelled restart for the journal, the metrics, and
  // the facts the info module gathers (status, metrics, last operations).
  EXPECT_EQ(Program("labelled restart", {"-restart", "-actor", "ops token=" + refusedToken}).status, 0);
  EXPECT_EQ(Program("metrics", {"-metrics", "-"}).status, 0);
  const std::string infoArgs = scratch + "/info-args.json";
  const nlohmann::json args = {
      {"ANSIBLE_MODULE_ARGS", {{"binary", VARO_PROGRAM}, {"last_operations", 10}, {"as_facts", true}}}};
  ASSERT_FALSE(WriteFileWithSync(infoArgs, args.dump(), 0600));
  ProcessResult facts = RunProgram(
      {"env", "PYTHONPATH=" ANSIBLE_COLLECTIONS, "/usr/bin/python3",
       ANSIBLE_COLLECTIONS "/ansible_collections/varo/node/plugins/modules/varo_node_info.py", infoArgs});
  EXPECT_EQ(facts.status, 0) << facts.out << facts.err;
  EXPECT_THAT(facts.out, ::testing::HasSubstr("\"last_operations\""));
  EXPECT_THAT(facts.out, ::testing::HasSubstr("ops token=***"));
  records.push_back({"facts", facts.out + facts.err});
  AddTree(records, "/var/log/varo-node");

  // Everything the program wrote.
  AddTree(records, scratch + "/bundle");
  AddTree(records, "/opt/Morvel", {nodeEnv.layout.MasterKeyPath, nodeEnv.layout.AuthInfoPath});
  AddTree(records, "/var/lib/varo-node-activator");
  AddTree(records, tmp);
  std::size_t debugLogs = 0;
  for (const auto& e : fs::directory_iterator(kLogDir)) {
    if (logsBefore.count(e.path().string())) continue;
    records.push_back({e.path().string(), Slurp(e.path().string())});
    ++debugLogs;
  }
  EXPECT_GE(debugLogs, 1u) << "the cloud road wrote no debug log";
  const std::string started = Slurp(commandLog);
  EXPECT_THAT(started, ::testing::HasSubstr("[load]"));
  EXPECT_THAT(started, ::testing::HasSubstr("[up]"));
  records.push_back({"command lines and environments", started});

  const std::set<std::pair<std::string, std::string>> allowed = {
      {"messaging password", nodeEnv.layout.ComposeFilePath},
      {"messaging password", nodeEnv.layout.ComposeFilePath + ".bak"},
      {"messaging password", "/opt/Morvel/system-agent/systemcfg.json"},
  };
  EXPECT_THAT(Leaks(records, secrets, allowed), ::testing::IsEmpty());
}

}  // namespace
}  // namespace varo::engine_test
