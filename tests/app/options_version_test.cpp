/*
 * Feeds argument lists to ParseOptions and checks whether each one is accepted, asks for help or
 * is refused, and which option values come out; the last test checks the version texts built from
 * a set of build values. The larger option tests are tables: a row gives the arguments and the
 * expected outcome, and the loop parses them, asserts the kind first and compares options only for
 * rows that run. Which options may be combined is checked through the same call, because
 * ParseOptions itself reports a bad combination as an error. The tests share no state, so rows can
 * be added or reordered freely.
 */
#include <gtest/gtest.h>

#include "app/options.h"
#include "core/build_info.h"

namespace varo {
namespace {

using Kind = ParseOutcome::Kind;

// Options that a row does not set must come back as false or empty, so each kRun row also shows
// that one option does not leak into another.
TEST(ParseOptions, AcceptsOneOrTwoDashesAndBothValueForms) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    bool version, v;
    std::string config;
  };
  // An option that needs a value takes the next argument even if it starts with a dash, but fails
  // at the end of the list, where there is nothing to take. A boolean option never takes the next
  // argument: its value comes only after "=", and a word such as "maybe" is an error. Three dashes
  // or an empty name before "=" are errors too, not stray words that end parsing.
  const Case cases[] = {
      {{}, Kind::kRun, false, false, ""},
      {{"-version"}, Kind::kRun, true, false, ""},
      {{"--version"}, Kind::kRun, true, false, ""},
      {{"-v"}, Kind::kRun, false, true, ""},
      {{"-v=true"}, Kind::kRun, false, true, ""},
      {{"--v=false"}, Kind::kRun, false, false, ""},
      {{"-install-config", "/c.json"}, Kind::kRun, false, false, "/c.json"},
      {{"--install-config=/path/cfg.json"}, Kind::kRun, false, false, "/path/cfg.json"},
      {{"-install-config", "-v"}, Kind::kRun, false, false, "-v"},  // value taken as it stands
      {{"-v", "-install-config=a", "-version"}, Kind::kRun, true, true, "a"},
      {{"stray", "-v"}, Kind::kRun, false, false, ""},  // parsing stops at a non-option
      {{"--", "-v"}, Kind::kRun, false, false, ""},
      {{"-h"}, Kind::kHelp, false, false, ""},
      {{"--help"}, Kind::kHelp, false, false, ""},
      {{"-x"}, Kind::kError, false, false, ""},
      {{"-install-config"}, Kind::kError, false, false, ""},
      {{"-v=maybe"}, Kind::kError, false, false, ""},
      {{"---v"}, Kind::kError, false, false, ""},
      {{"-=x"}, Kind::kError, false, false, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    // The arguments joined by spaces name the row in a failure message; the first row has no
    // arguments, so its label is empty.
    for (const auto& a : c.args) label += a + " ";
    ParseOutcome got = ParseOptions(c.args);
    // A wrong kind ends the whole test here, as the values below would mean nothing; a wrong value
    // is only recorded and the remaining rows still run.
    ASSERT_EQ(got.kind, c.kind) << label;
    if (c.kind == Kind::kError) {
      EXPECT_FALSE(got.message.empty()) << label;
      continue;
    }
    // Help rows end here: only their kind is compared, not a message or options.
    if (c.kind != Kind::kRun) continue;
    EXPECT_EQ(got.options.version, c.version) << label;
    EXPECT_EQ(got.options.v, c.v) << label;
    EXPECT_EQ(got.options.installConfig, c.config) << label;
  }
}

// -json needs something to report on: it is accepted beside -status or -check and is an error
// alone. "--json=false" beside -status is accepted and leaves json off.
TEST(ParseOptions, OperatorToolOptions) {
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    bool status, json, check;
    std::string bundle;
  };
  const Case cases[] = {
      {{"-status"}, Kind::kRun, true, false, false, ""},
      {{"--status", "-json"}, Kind::kRun, true, true, false, ""},
      {{"-status", "--json=false"}, Kind::kRun, true, false, false, ""},
      {{"--check"}, Kind::kRun, false, false, true, ""},
      {{"-check", "-json"}, Kind::kRun, false, true, true, ""},
      {{"-support-bundle", "/tmp/b.tgz"}, Kind::kRun, false, false, false, "/tmp/b.tgz"},
      {{"--support-bundle=/tmp/c.tgz"}, Kind::kRun, false, false, false, "/tmp/c.tgz"},
      {{"-support-bundle"}, Kind::kError, false, false, false, ""},
      {{"-check=perhaps"}, Kind::kError, false, false, false, ""},
      {{"-json"}, Kind::kError, false, false, false, ""},
  };
  for (const auto& c : cases) {
    ParseOutcome got = ParseOptions(c.args);
    ASSERT_EQ(got.kind, c.kind) << c.args[0];
    if (c.kind == Kind::kError) {
      // The message must name the option at fault. The expected part is the first argument without
      // its dashes, cut to five characters: "-support-bundle" gives "suppo" and "-check=perhaps"
      // gives "check", which also drops the "=perhaps". "-json" has only four characters left, and
      // substr then stops at the end. A new error row needs the option at fault as its first
      // argument.
      EXPECT_NE(got.message.find(c.args[0].substr(c.args[0].find_first_not_of('-'), 5)), std::string::npos)
          << got.message;
      continue;
    }
    EXPECT_EQ(got.options.status, c.status) << c.args[0];
    EXPECT_EQ(got.options.json, c.json) << c.args[0];
    EXPECT_EQ(got.options.check, c.check) << c.args[0];
    EXPECT_EQ(got.options.supportBundle, c.bundle) << c.args[0];
  }
}

// -metrics runs alone; -actor labels a changing operation only.
TEST(ParseOptions, MetricsAndActor) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    // The defaults let a refused row stop after ok, since its values are not compared.
    std::string metrics = "", actor = "";
  };
  // A single "-" is a value for -metrics, not a stray word that ends parsing; otherwise "-status"
  // after it would go unseen and that row would be accepted. -actor is accepted with -restart,
  // -recover and -install-config, even when -dry-run is added, but not alone or with -status.
  const Case cases[] = {
      {{"-metrics", "/var/lib/prometheus/node-exporter/varo_node.prom"},
       true,
       "/var/lib/prometheus/node-exporter/varo_node.prom"},
      {{"--metrics=-"}, true, "-"},
      {{"-metrics"}, false},
      {{"-metrics", "-", "-status"}, false},
      {{"-metrics", "-", "-json"}, false},
      {{"-metrics", "-", "-restart"}, false},
      {{"-restart", "-actor", "ops/roll out"}, true, "", "ops/roll out"},
      {{"-recover", "--actor=boot"}, true, "", "boot"},
      {{"-install-config", "/i.json", "-dry-run", "-actor", "ci"}, true, "", "ci"},
      {{"-actor", "ops"}, false},
      {{"-status", "-actor", "ops"}, false},
      {{"-restart", "-actor"}, false},
  };
  for (const auto& c : cases) {
    // PrintToString keeps the arguments apart in the label, which matters here because the actor
    // "ops/roll out" contains a space.
    const std::string label = ::testing::PrintToString(c.args);
    ParseOutcome got = ParseOptions(c.args);
    ASSERT_EQ(got.kind, c.ok ? Kind::kRun : Kind::kError) << label << got.message;
    if (!c.ok) continue;
    EXPECT_EQ(got.options.metrics, c.metrics) << label;
    EXPECT_EQ(got.options.actor, c.actor) << label;
  }
  const std::string usage = OptionsUsage("prog");
  // The two leading spaces and the line break pin the whole heading line: the option, the name of
  // its value and nothing after it.
  EXPECT_NE(usage.find("  -metrics file\n"), std::string::npos);
  EXPECT_NE(usage.find("  -actor name\n"), std::string::npos);
}

TEST(ParseOptions, AsciiOption) {
  EXPECT_FALSE(ParseOptions({}).options.ascii);
  EXPECT_TRUE(ParseOptions({"-ascii"}).options.ascii);
  EXPECT_FALSE(ParseOptions({"--ascii=false"}).options.ascii);
  // The line break right after the name shows that the usage text gives this option no value name,
  // as fits a boolean.
  EXPECT_NE(OptionsUsage("prog").find("-ascii\n"), std::string::npos);
}

TEST(ParseOptions, PlainOption) {
  EXPECT_FALSE(ParseOptions({}).options.plain);
  EXPECT_TRUE(ParseOptions({"-plain"}).options.plain);
  EXPECT_TRUE(ParseOptions({"--plain", "-ascii"}).options.plain);
  EXPECT_FALSE(ParseOptions({"--plain=false"}).options.plain);
  // -plain only changes how the program runs; it must not count as an operation, or
  // HeadlessOperation() would be true without any work being asked for.
  EXPECT_FALSE(ParseOptions({"-plain"}).options.HeadlessOperation());
  EXPECT_NE(OptionsUsage("prog").find("-plain\n"), std::string::npos);
}

// A row names at most one operation plus its companions. -purge is accepted only beside -remove,
// while -dry-run and -wait need an operation and are refused alone; -wait is refused beside
// -status as well.
TEST(ParseOptions, HeadlessOperationsAndTheirCompanions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string update = "";
    bool restart = false, remove = false, purge = false, dryRun = false, json = false;
    int wait = 0;
    bool recover = false;
  };
  // The wait is a plain count of seconds: "30" gives 30 and "0" is accepted, giving the same
  // waitSeconds as leaving the option out. A negative number, a unit as in "5s" and an empty value
  // are errors.
  const Case cases[] = {
      {{"-update-credentials", "/c.json"}, true, "/c.json", false, false, false, false, false, 0},
      {{"--update-credentials=/c.json", "-dry-run", "-json"}, true, "/c.json", false, false, false, true, true, 0},
      {{"-restart", "-wait", "30"}, true, "", true, false, false, false, false, 30},
      {{"--remove", "--purge", "--wait=0"}, true, "", false, true, true, false, false, 0},
      {{"-install-config", "/i.json", "-dry-run", "-json", "-wait=5"}, true, "", false, false, false, true, true, 5},
      // The boot unit's recovery takes the same companions but runs on its own.
      {{"-recover", "-json", "-wait", "120"}, true, "", false, false, false, false, true, 120, true},
      {{"--recover", "--dry-run"}, true, "", false, false, false, true, false, 0, true},
      {{"-recover", "-restart"}, false},
      {{"-recover", "-status"}, false},
      {{"-recover", "-purge"}, false},
      // One operation at a time, companions only with one.
      {{"-restart", "-remove"}, false},
      {{"-install-config", "/i.json", "-update-credentials", "/c.json"}, false},
      {{"-remove", "-status"}, false},
      {{"-purge"}, false},
      {{"-restart", "-purge"}, false},
      {{"-dry-run"}, false},
      {{"-wait", "5"}, false},
      {{"-status", "-wait", "5"}, false},
      {{"-restart", "-wait"}, false},
      {{"-restart", "-wait", "-1"}, false},
      {{"-restart", "-wait", "5s"}, false},
      {{"-restart", "-wait="}, false},
      {{"-update-credentials"}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    ParseOutcome got = ParseOptions(c.args);
    ASSERT_EQ(got.kind, c.ok ? Kind::kRun : Kind::kError) << label << got.message;
    if (!c.ok) {
      EXPECT_FALSE(got.message.empty()) << label;
      continue;
    }
    // Each accepted row asks either for a recovery or for one of the other operations, and
    // HeadlessOperation() is true for the latter only. This is why the expected value is simply
    // the opposite of recover; an accepted row with neither would break the comparison.
    EXPECT_EQ(got.options.HeadlessOperation(), !c.recover) << label;
    EXPECT_EQ(got.options.recover, c.recover) << label;
    // The update path stays empty in the -install-config row. That row's own path is not compared
    // here; the first test covers how it is read.
    EXPECT_EQ(got.options.updateCredentials, c.update) << label;
    EXPECT_EQ(got.options.restart, c.restart) << label;
    EXPECT_EQ(got.options.remove, c.remove) << label;
    EXPECT_EQ(got.options.purge, c.purge) << label;
    EXPECT_EQ(got.options.dryRun, c.dryRun) << label;
    EXPECT_EQ(got.options.json, c.json) << label;
    EXPECT_EQ(got.options.waitSeconds, c.wait) << label;
  }
}

// -sign-key and -kit-deb are refused without -make-kit. Making a kit accepts -json but not
// -dry-run, and cannot be combined with -status or an installation.
TEST(ParseOptions, MakeKitAndItsCompanions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string kit = "", key = "", deb = "";
    bool json = false;
  };
  const Case cases[] = {
      {{"-make-kit", "/k.tar"}, true, "/k.tar"},
      {{"--make-kit=/k.tar", "-sign-key", "/s.pem", "-kit-deb", "/a.deb", "-json"},
       true,
       "/k.tar",
       "/s.pem",
       "/a.deb",
       true},
      {{"-make-kit"}, false},
      {{"-sign-key", "/s.pem"}, false},
      {{"-kit-deb", "/a.deb"}, false},
      {{"-make-kit", "/k.tar", "-status"}, false},
      {{"-make-kit", "/k.tar", "-install-config", "/i.json"}, false},
      {{"-make-kit", "/k.tar", "-dry-run"}, false},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    ParseOutcome got = ParseOptions(c.args);
    ASSERT_EQ(got.kind, c.ok ? Kind::kRun : Kind::kError) << label << got.message;
    if (!c.ok) continue;
    // Making a kit is kept apart from the node operations, so code that branches on
    // HeadlessOperation() has to look at makeKit separately.
    EXPECT_FALSE(got.options.HeadlessOperation()) << label;
    EXPECT_EQ(got.options.makeKit, c.kit) << label;
    EXPECT_EQ(got.options.signKey, c.key) << label;
    EXPECT_EQ(got.options.kitDeb, c.deb) << label;
    EXPECT_EQ(got.options.json, c.json) << label;
  }
}

// Each text only has to occur somewhere in the usage, so the order and layout of the options can
// change without breaking this test. The later entries also require the section on exit statuses
// and several identifiers to be mentioned.
TEST(ParseOptions, UsageListsEveryOptionWithItsHelp) {
  const std::string usage = OptionsUsage("prog");
  for (const char* text : {"-install-config",
                           "Path to JSON configuration file for automated installation",
                           "Print version information and exit (short)",
                           "-version",
                           "-status",
                           "-json",
                           "-check",
                           "With -status, -check or an operation: print one JSON object",
                           "-support-bundle file",
                           "-update-credentials string",
                           "-restart",
                           "-remove",
                           "-recover",
                           "varo-node-recover.service",
                           "-purge",
                           "-dry-run",
                           "-wait seconds",
                           "Exit statuses:",
                           "recovery_pending",
                           "node.recovery",
                           "recovery.rollback",
                           "credential.replace",
                           "-make-kit file",
                           "-sign-key file",
                           "-kit-deb file"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

// The short text carries the build number but no commit, the detailed one the commit but no build
// number. An empty value drops its whole part, label included, except for the version: with
// nothing set the detailed text is still "Version: ".
TEST(VersionTexts, FollowTheBuildValues) {
  struct Case {
    VersionValues in;
    std::string info;
    std::string detailed;
  };
  // A build time that parses is reformatted in its own offset, not converted: "07:02:45.123+02:00"
  // stays 07:02:45, loses the fraction and ends in "+0200" in the detailed text, while "Z" becomes
  // "UTC". A time that does not parse, such as "yesterday" or one with month 13, is shown exactly
  // as given.
  const Case cases[] = {
      {{"v1.2.0_20261016.2", "2026-10-16T05:02:45Z", "3ec8d4487", "33757"},
       "v1.2.0_20261016.2 (built 2026-10-16 05:02:45) \u00b7 Build #33757",
       "Version: v1.2.0_20261016.2\nBuild Time: 2026-10-16 05:02:45 UTC\nGit Commit: 3ec8d4487"},
      {{"v1", "", "", ""}, "v1", "Version: v1"},
      {{"v1", "", "", "7"}, "v1 \u00b7 Build #7", "Version: v1"},
      {{"v1", "yesterday", "abc", ""}, "v1 (built yesterday)", "Version: v1\nBuild Time: yesterday\nGit Commit: abc"},
      {{"v1", "2026-10-16T07:02:45.123+02:00", "", ""},
       "v1 (built 2026-10-16 07:02:45)",
       "Version: v1\nBuild Time: 2026-10-16 07:02:45 +0200"},
      {{"v1", "2026-13-16T05:02:45Z", "", ""},
       "v1 (built 2026-13-16T05:02:45Z)",
       "Version: v1\nBuild Time: 2026-13-16T05:02:45Z"},
      {{"", "", "", ""}, "", "Version: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetVersionInfo(c.in), c.info);
    EXPECT_EQ(GetDetailedVersionInfo(c.in), c.detailed);
  }
}

}  // namespace
}  // namespace varo
