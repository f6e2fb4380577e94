// Every shape of secret the program knows, through every place that masks
// text leaving the program: the masking itself, the last install error,
// the API debug log, the diagnostics log of the screens, the support bundle
// and the findings of -check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "ops/headless_ops.h"
#include "ops/metrics_command.h"
#include "ops/self_check.h"
#include "ops/support_bundle.h"
#include "cloud/debug_log_file.h"
#include "core/diagnostics.h"
#include "core/install_layout.h"
#include "core/redact.h"
#include "node/metadata.h"
#include "support/sandbox.h"

namespace varo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct Shape {
  const char* name;
  std::string in;
  std::string masked;  // RedactSecrets of `in`
  std::string secret;  // what no place may let through
};

const std::vector<Shape>& Shapes() {
  static const std::vector<Shape> shapes = {
      {"URL password holding @", "fetch https://ops:pa@ss-Sec1@broker.test:8443/v ok",
       "fetch https://ops:***@broker.test:8443/v ok", "ss-Sec1"},
      {"URL password holding /", "proxy http://ops:pa/ss-Sec2@127.0.0.1:3128 set",
       "proxy http://ops:***@127.0.0.1:3128 set", "ss-Sec2"},
      {"JSON number", R"({"user":"ann","password":918273645})", R"({"user":"ann","password":***})", "918273645"},
      {"JSON object", R"({"secret":{"value":"obj-Sec3","kind":"x"},"next":1})", R"({"secret":***,"next":1})",
       "obj-Sec3"},
      {"JSON array", R"({"tokens":["arr-Sec4","b"],"n":2})", R"({"tokens":***,"n":2})", "arr-Sec4"},
      {"JSON object over lines", "{\n  \"client_secret\": {\n    \"v\": \"ml-Sec5\"\n  },\n  \"a\": 1\n}",
       "{\n  \"client_secret\": ***,\n  \"a\": 1\n}", "ml-Sec5"},
      {"long option", "run: docker login --password cli-Sec6 registry.test",
       "run: docker login --password *** registry.test", "cli-Sec6"},
      {"short -p option", "docker login -u ops -p flag-Sec7 registry.test", "docker login -u ops -p *** registry.test",
       "flag-Sec7"},
      {"X-Api-Key header", "X-Api-Key: hdr-Sec8", "X-Api-Key: ***", "hdr-Sec8"},
      {"passphrase setting", "level=info passphrase=pp-Sec9 ok", "level=info passphrase=*** ok", "pp-Sec9"},
      {"DEVICE_SS", "DEVICE_SS=ss-Sec10", "DEVICE_SS=***", "ss-Sec10"},
      {"private_key", R"({"private_key":"pk-Sec11"})", R"({"private_key":"***"})", "pk-Sec11"},
      {"PEM private key block",
       "key:\n-----BEGIN RSA PRIVATE KEY-----\nMIIEpem-Sec12\nAAAA\n-----END RSA PRIVATE KEY-----\nafter",
       "key:\n-----BEGIN RSA PRIVATE KEY-----\n***\n-----END RSA PRIVATE KEY-----\nafter", "pem-Sec12"},
      {"PEM block escaped in JSON", R"({"k":"-----BEGIN PRIVATE KEY-----\nMIIjs-Sec13\n-----END PRIVATE KEY-----"})",
       R"({"k":"-----BEGIN PRIVATE KEY-----\n***\n-----END PRIVATE KEY-----"})", "js-Sec13"},
      {"Cookie header", "> Cookie: session=ck-Sec14; theme=dark", "> Cookie: ***", "ck-Sec14"},
      {"Set-Cookie header", "< Set-Cookie: MorOidc.Login=sc-Sec15; Path=/; HttpOnly", "< Set-Cookie: ***", "sc-Sec15"},
      {"Set-Cookie at the line start", "Set-Cookie: id=sc-Sec16; Secure", "Set-Cookie: ***", "sc-Sec16"},
  };
  return shapes;
}

TEST(SecretMasking, EveryShapeThroughEveryPlaceThatMasks) {
  std::string all;
  for (const Shape& s : Shapes()) {
    EXPECT_EQ(RedactSecrets(s.in), s.masked) << s.name;
    all += s.in + "\n";
  }
  auto expectNone = [](const std::string& where, const std::string& text) {
    for (const Shape& s : Shapes()) EXPECT_THAT(text, Not(HasSubstr(s.secret))) << where << ": " << s.name;
  };

  testing::Sandbox sb;
  SaveLastInstallError(sb.env().layout, "[E3008] Failed to start the VARO Node: Recent logs:\n" + all);
  const std::string stored = testing::ReadText(sb.env().layout.LastInstallErrorPath);
  EXPECT_THAT(stored, HasSubstr("Recent logs:"));
  expectNone(".last_install_error", stored);

  cloud::DebugEntry entry;
  entry.Step = "GetOrgs";
  entry.Method = "GET";
  entry.URL = "https://ops:pa@ss-Sec1@core.test/api";
  entry.StatusCode = 500;
  entry.RespBody = all;
  std::tm now{};
  expectNone("debug log", cloud::renderDebugLog({entry}, now));

  {
    DiagnosticsToFile redirect(sb.dir() + "/diagnostics");
    for (const Shape& s : Shapes()) WriteDiagnostic("[Docker] " + s.in + "\n");
    const std::string log = redirect.End();
    ASSERT_FALSE(log.empty());
    expectNone("diagnostics log", testing::ReadText(log));
  }

  testing::WriteText(sb.dir() + "/debuglog/varo-api-debug-1.log", all, 0600);
  testing::WriteText(sb.env().layout.EnvFilePath, all);
  const std::string bundle = sb.dir() + "/bundle.tar.gz";
  Error e = WriteSupportBundle(sb.env(), bundle, sb.dir() + "/debuglog");
  ASSERT_FALSE(e) << e.message();
  fs::create_directories(sb.dir() + "/x");
  ASSERT_EQ(std::system(("tar -xzf " + bundle + " -C " + sb.dir() + "/x").c_str()), 0);
  int files = 0;
  for (const auto& f : fs::recursive_directory_iterator(sb.dir() + "/x")) {
    if (!f.is_regular_file()) continue;
    ++files;
    expectNone("bundle " + f.path().filename().string(), testing::ReadText(f.path()));
  }
  EXPECT_GT(files, 2);

  std::vector<CheckResult> findings;
  for (const Shape& s : Shapes()) {
    findings.push_back({CheckLevel::kWarn, "docker.daemon", "Docker", "Docker answered: " + s.in, "see " + s.in});
  }
  std::string lines;
  for (const CheckResult& r : findings) lines += FormatCheckLine(r) + "\n";
  expectNone("-check", lines);
  const auto json = nlohmann::json::parse(SelfCheckJson(findings));
  std::string jsonText;
  for (const auto& c : json["checks"]) jsonText += c["finding"].get<std::string>() + c["remedy"].get<std::string>();
  expectNone("-check -json", jsonText);

  // The journal keeps a caller's label, never a secret in it; the metrics
  // carry check ids and the journal's operations, never a finding's text.
  testing::WriteText(sb.env().layout.ComposeFilePath, "services: {}\n");
  testing::WriteText(sb.env().layout.MasterKeyPath, "key", 0600);
  sb.SetContainers("nodekeeper|Up 1 second\nsystem-agent|Up 1 second\nwatchtower|Up 1 second\n");
  for (const Shape& s : Shapes()) {
    OperationRequest restart;
    restart.restart = true;
    restart.actor = s.in;
    EXPECT_EQ(RunHeadlessOperation(sb.env(), restart), kRunDone) << s.name;
  }
  const std::string journal = testing::ReadText(sb.env().operationsJournal);
  EXPECT_THAT(journal, HasSubstr("\"operation\":\"restart\""));
  expectNone("operations journal", journal);
  const std::string metrics = sb.dir() + "/varo_node.prom";
  std::vector<CheckResult> proxyFindings = findings;
  for (CheckResult& r : proxyFindings) r.id = "docker.proxy";
  ASSERT_EQ(RunMetricsCommand(sb.env(), metrics, [&](NodeEnv&) { return proxyFindings; }), 0);
  const std::string text = testing::ReadText(metrics);
  EXPECT_THAT(text, HasSubstr("varo_node_check_warning{id=\"docker.proxy\"} 1"));
  expectNone("metrics", text);
}

}  // namespace
}  // namespace varo
