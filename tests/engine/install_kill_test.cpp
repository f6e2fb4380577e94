// Interrupted installs and credential updates on a real engine. The
// automated install (and the credential update) is killed with SIGKILL at
// random moments in each of its steps, as a power loss or the kernel's
// out-of-memory killer would end it. Afterwards every file it writes must be
// whole (absent, as it was before, or as a finished run writes it), and
// running the same command again (or, after an update, a restart) must bring
// the node up with the right records.
//
// Two kinds of kill: "all" freezes the program and every process below it
// and kills them together, as a power loss does to the program's work (the
// engine and the containers live on, unlike a real power loss); "program"
// kills the program's own process group only, so the Docker commands it
// started (each in a group of its own) finish as orphans, while the next run
// is already going.
//
// The moments come from a seeded generator: the seed is printed, and
// VARO_KILL_SEED=<seed> replays the same plan (steps, kinds and delays).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "engine_fixture.h"
#include "node/install.h"
#include "node/lifecycle.h"
#include "node/status.h"
#include "node/types.h"

extern char** environ;

namespace varo::engine_test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

enum class KillKind { kAll, kProgram };

const char* KindName(KillKind k) { return k == KillKind::kAll ? "all" : "program"; }

// A program started in a process group of its own, whose standard output
// and error are read line by line as it prints them.
class Watched {
 public:
  explicit Watched(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = SpawnInOwnGroup(argv, {}, fds[1], fds[1]);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Watched() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& printed() const { return printed_; }
  const std::vector<std::string>& lines() const { return lines_; }
  bool done() const { return eof_; }
  // Reads what arrives within `ms`; false when nothing did.
  bool Poll(int ms) { return Read(ms); }

  // Reads until a line for which `match` holds appears; false when the
  // program ends first or `limit` passes.
  bool WaitForLine(const std::function<bool(const std::string&)>& match, Clock::duration limit) {
    const auto giveUp = Clock::now() + limit;
    std::size_t seen = 0;
    for (;;) {
      for (; seen < lines_.size(); ++seen) {
        if (match(lines_[seen])) return true;
      }
      if (eof_ || Clock::now() >= giveUp) return false;
      Read(50);
    }
  }
  bool WaitForLine(const std::string& line, Clock::duration limit) {
    return WaitForLine([&](const std::string& l) { return l == line; }, limit);
  }

  // Waits (reading on) until a process below the program whose command
  // line contains `part` runs (`running`) or has ended (`!running`); false
  // when the program ends first or `limit` passes.
  bool WaitForChild(const std::string& part, bool running, Clock::duration limit) {
    const auto giveUp = Clock::now() + limit;
    while (!eof_ && Clock::now() < giveUp) {
      if (HasChild(part) == running) return true;
      Read(0);
      std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
  }
  bool HasChild(const std::string& part) const {
    for (const auto& c : Children()) {
      if (c.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The command lines of the processes below the program.
  std::vector<std::string> Children() const {
    std::vector<std::string> out;
    if (pid_ > 0) {
      for (pid_t p : Descendants(pid_)) out.push_back(CommandLine(p));
    }
    return out;
  }

  // Reads until the program ends; its exit status, -1 when it did not exit
  // normally or outlived `limit`.
  int Finish(Clock::duration limit) {
    const auto giveUp = Clock::now() + limit;
    while (!eof_ && Clock::now() < giveUp) Read(200);
    return Reap(giveUp);
  }

  // Kills the program as `kind` says; the command lines of the processes
  // it had started at that moment. With kProgram they live on: `orphans`
  // receives their ids.
  std::vector<std::string> Kill(KillKind kind, std::vector<pid_t>* orphans) {
    std::vector<std::string> children;
    if (kind == KillKind::kAll) {
      // Frozen first, so that nothing starts while the tree is collected.
      ::kill(-pid_, SIGSTOP);
      std::vector<pid_t> tree;
      for (int pass = 0; pass < 3; ++pass) {
        tree = Descendants(pid_);
        for (pid_t p : tree) ::kill(p, SIGSTOP);
      }
      for (pid_t p : tree) children.push_back(CommandLine(p));
      for (pid_t p : tree) ::kill(p, SIGKILL);
      ::kill(-pid_, SIGKILL);
    } else {
      const std::vector<pid_t> tree = Descendants(pid_);
      ::kill(-pid_, SIGKILL);
      for (pid_t p : tree) children.push_back(CommandLine(p));
      if (orphans) orphans->insert(orphans->end(), tree.begin(), tree.end());
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // What it printed before it died. Orphans may hold the pipe open, so
    // this reads only while more arrives.
    while (!eof_ && Read(100)) {
    }
    return children;
  }

 private:
  static std::string CommandLine(pid_t p) {
    std::string cmd = Slurp("/proc/" + std::to_string(p) + "/cmdline");
    std::replace(cmd.begin(), cmd.end(), '\0', ' ');
    while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
    return cmd;
  }

  // Reads what arrives within `ms`; false when nothing did.
  bool Read(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[8192];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    printed_.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = printed_.find('\n', cut_)) != std::string::npos) {
      lines_.push_back(printed_.substr(cut_, end - cut_));
      cut_ = end + 1;
    }
    return true;
  }

  int Reap(Clock::time_point giveUp) {
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() >= giveUp) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(milliseconds(20));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  bool eof_ = false;
  std::string printed_;
  std::size_t cut_ = 0;
  std::vector<std::string> lines_;
};

// Waits for orphaned commands of a killed run to end (they finish their
// Docker request); kills those that take longer than a minute.
void AwaitOrphans(std::vector<pid_t>& orphans) {
  const auto giveUp = Clock::now() + std::chrono::seconds(60);
  for (pid_t p : orphans) {
    while (!Ended(p) && Clock::now() < giveUp) std::this_thread::sleep_for(milliseconds(50));
    EXPECT_TRUE(Ended(p)) << "orphaned process " << p << " still runs a minute later";
    if (!Ended(p)) ::kill(p, SIGKILL);
  }
  orphans.clear();
}

// A file the interrupted command may write, with the contents allowed for
// it afterwards.
struct Watch {
  std::string path;
  bool mayBeAbsent = true;
  std::vector<std::string> whole;  // allowed contents
  // Accepts a content that is new but cannot be known byte for byte in
  // advance (a record with a time in it); may be empty.
  std::function<bool(const std::string&)> fresh;
};

// Problems with the watched files: torn ones, and temporary files that a
// killed write left beside its target (removed, and counted in `leftovers`).
std::vector<std::string> TornFiles(const std::vector<Watch>& watched, int& leftovers) {
  std::vector<std::string> problems;
  for (const Watch& w : watched) {
    if (!Exists(w.path)) {
      if (!w.mayBeAbsent) problems.push_back(w.path + " is missing");
      continue;
    }
    const std::string now = Slurp(w.path);
    const bool whole = std::find(w.whole.begin(), w.whole.end(), now) != w.whole.end() || (w.fresh && w.fresh(now));
    if (!whole) problems.push_back(w.path + " is torn (" + std::to_string(now.size()) + " bytes)");
    const std::string prefix = "." + BaseName(w.path) + ".tmp";
    for (const auto& name : DirEntries(DirName(w.path))) {
      if (name.rfind(prefix, 0) != 0) continue;
      ++leftovers;
      ::unlink((DirName(w.path) + "/" + name).c_str());
    }
  }
  return problems;
}

using LineMatch = std::function<bool(const std::string&)>;

// One planned kill: after a line that `trigger` accepts, wait a random
// time in [0, window) and kill.
struct Target {
  std::string stage;
  LineMatch trigger;
  milliseconds window;
  bool freshNode = false;  // the node's containers are removed first
  // Then, when set, until a command containing this runs (or, with
  // `childEnded`, has ended) before the wait.
  std::string child = {};
  bool childEnded = false;
};

struct Outcome {
  int round;
  std::string planned;
  std::string hit;  // the step the kill actually hit
  KillKind kind;
  long delayMs;
  std::vector<std::string> children;
  bool whole;
  bool converged;
};

void PrintOutcomes(const std::string& what, unsigned seed, const std::vector<Outcome>& outcomes) {
  std::map<std::string, std::pair<int, int>> perStage;  // hit -> (kills, converged)
  std::ostringstream table;
  table << what << " kills, seed " << seed << " (replay with VARO_KILL_SEED=" << seed << "):\n";
  for (const auto& o : outcomes) {
    auto& [kills, converged] = perStage[o.hit];
    ++kills;
    converged += o.converged ? 1 : 0;
    table << "  #" << o.round << " planned " << o.planned << ", hit " << o.hit << " after " << o.delayMs << " ms, kill "
          << KindName(o.kind) << (o.whole ? "" : ", TORN") << (o.converged ? ", converged" : ", NOT converged");
    for (const auto& c : o.children) table << "\n      running: " << c;
    table << "\n";
  }
  table << "  per step (kills / reruns converged):";
  for (const auto& [stage, counts] : perStage)
    table << " " << stage << " " << counts.first << "/" << counts.second << ";";
  std::cout << table.str() << std::endl;
}

// When the plan is done and a step was never hit (this run's timing made
// its window too wide), plans one more kill for it with half the window;
// at most `extra` of them in all.
void PlanMissedSteps(std::vector<Target>& plan, const std::vector<Outcome>& outcomes,
                     const std::vector<std::string>& steps, int& extra) {
  for (const auto& step : steps) {
    if (extra == 0) return;
    if (std::any_of(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.hit == step; })) continue;
    auto last = std::find_if(plan.rbegin(), plan.rend(), [&](const Target& t) { return t.stage == step; });
    if (last == plan.rend()) continue;
    Target again = *last;
    again.window /= 2;
    plan.push_back(again);
    --extra;
  }
}

// Each step was hit by at least one kill.
void ExpectEveryStepHit(const std::vector<Outcome>& outcomes, const std::vector<std::string>& steps) {
  for (const auto& step : steps) {
    EXPECT_TRUE(std::any_of(outcomes.begin(), outcomes.end(), [&](const Outcome& o) { return o.hit == step; }))
        << "no kill hit the step " << step;
  }
}

unsigned Seed() {
  const char* given = std::getenv("VARO_KILL_SEED");
  return given && *given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

// A run's timeline: each line and command as it came and went.
using Timeline = std::vector<std::pair<std::string, Clock::time_point>>;

// A step of a run, from the first entry `from` to the next entry `to`.
struct Span {
  LineMatch from;
  LineMatch to;
};

// How long each span took in a run; nothing when the run lacks an entry of
// one of them (a short command can come and go between two looks).
std::optional<std::vector<milliseconds>> Durations(const Timeline& times, const std::vector<Span>& spans) {
  std::vector<milliseconds> out;
  for (const Span& s : spans) {
    std::optional<Clock::time_point> start;
    std::optional<milliseconds> took;
    for (const auto& [line, at] : times) {
      if (!start && s.from(line)) {
        start = at;
      } else if (start && s.to(line)) {
        took = std::chrono::duration_cast<milliseconds>(at - *start);
        break;
      }
    }
    if (!took) return std::nullopt;
    out.push_back(*took);
  }
  return out;
}

LineMatch Is(const std::string& text) {
  return [text](const std::string& l) { return l == text; };
}
LineMatch StartsWith(const std::string& text) {
  return [text](const std::string& l) { return l.rfind(text, 0) == 0; };
}
LineMatch Contains(const std::string& a, const std::string& b) {
  return [a, b](const std::string& l) { return l.find(a) != std::string::npos && l.find(b) != std::string::npos; };
}

// Runs `w` to its end, noting when each line arrived and when each of its
// commands was first seen running ("+command line") and gone ("-...").
Timeline RunTimeline(Watched& w, int& status) {
  Timeline times;
  std::vector<std::string> running;
  std::size_t lines = 0;
  const auto giveUp = Clock::now() + std::chrono::minutes(5);
  while (!w.done() && Clock::now() < giveUp) {
    w.Poll(5);
    for (; lines < w.lines().size(); ++lines) times.emplace_back(w.lines()[lines], Clock::now());
    std::vector<std::string> now = w.Children();
    for (const auto& c : now) {
      if (std::find(running.begin(), running.end(), c) == running.end()) times.emplace_back("+" + c, Clock::now());
    }
    for (const auto& c : running) {
      if (std::find(now.begin(), now.end(), c) == now.end()) times.emplace_back("-" + c, Clock::now());
    }
    running = now;
  }
  status = w.Finish(std::chrono::minutes(1));
  return times;
}

// Runs the command `argv` to its end (each time after `prepare`) and times
// its steps. A run that lacks an entry a step needs (a busy host's look at
// the commands can miss a short one) is followed by another, up to
// kCalibrationRuns in all; every run must succeed.
constexpr int kCalibrationRuns = 3;
void Calibrate(const std::function<void()>& prepare, const std::vector<std::string>& argv,
               const std::vector<Span>& spans, std::vector<milliseconds>& durations) {
  for (int run = 1; run <= kCalibrationRuns; ++run) {
    if (prepare) prepare();
    Watched w(argv);
    int status = -1;
    const Timeline times = RunTimeline(w, status);
    ASSERT_EQ(status, 0) << w.printed();
    if (auto measured = Durations(times, spans)) {
      durations = std::move(*measured);
      return;
    }
    std::cout << "calibration run " << run << " lacks a step; running it again" << std::endl;
  }
  FAIL() << "none of " << kCalibrationRuns << " calibration runs showed every step";
}

class KillTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    nodeEnv.layout = DefaultLayout();
    seed = Seed();
    rng.seed(seed);
    std::cout << "seed " << seed << std::endl;
    RecordProperty("seed", std::to_string(seed));
  }
  void TearDown() override {
    AwaitOrphans(orphans);
    nodeEnv.layout = DefaultLayout();
    EngineTest::TearDown();
  }

  long RandomDelay(milliseconds window) {
    std::uniform_int_distribution<long> d(0, std::max<long>(0, window.count() * 1000 - 1));
    return d(rng);  // microseconds
  }
  KillKind RandomKind() { return std::bernoulli_distribution(0.5)(rng) ? KillKind::kAll : KillKind::kProgram; }

  // Waits until the node reports connected through the agent's state file,
  // and until the agent has read `credential`.
  bool Connected(const std::string& credentialKind, const std::string& credentialPath) {
    auto [status, connected] =
        WaitForProvisionConnected(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::seconds(60)),
                                  std::chrono::seconds(30), std::chrono::seconds(1));
    EXPECT_TRUE(connected) << status.Error;
    EXPECT_EQ(status.ProvisionState, "REG_OK");
    const std::string expected = credentialKind + " " + Sha256Of(credentialPath) + "\n";
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (Slurp(nodeEnv.layout.DataDir + "/stub-read") != expected && Clock::now() < giveUp) {
      std::this_thread::sleep_for(milliseconds(200));
    }
    EXPECT_EQ(Slurp(nodeEnv.layout.DataDir + "/stub-read"), expected);
    return connected && status.ProvisionState == "REG_OK" && Slurp(nodeEnv.layout.DataDir + "/stub-read") == expected;
  }

  bool AllRunning() {
    bool all = true;
    for (const auto& name : requiredContainers) {
      const std::string status = ContainerStatus(std::string(name));
      EXPECT_EQ(status, "running") << name;
      all = all && status == "running";
    }
    return all;
  }

  unsigned seed = 0;
  std::mt19937 rng;
  std::vector<pid_t> orphans;
};

nlohmann::json ParseJson(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

// --- the automated install ---------------------------------------------------

class InstallKill : public KillTest {
 protected:
  const std::string root = "/data/node";

  void StageArchive() {
    if (!Exists(nodeEnv.layout.ImagesTarballPath)) {
      ASSERT_FALSE(WriteFileWithSync(nodeEnv.layout.ImagesTarballPath, archive_, 0644));
    }
  }
  std::string Config(const std::string& key) {
    const std::string path = key + ".json";
    nlohmann::json cfg = {{"AuthMethod", "AUTO_PROVISION"},
                          {"MasterKeyFile", key},
                          {"AutoStart", true},
                          {"InstallLocation", root}};
    EXPECT_FALSE(WriteFileWithSync(path, cfg.dump(), 0644));
    return path;
  }
  std::vector<std::string> Argv(const std::string& key) { return {VARO_PROGRAM, "-install-config", Config(key)}; }

  // installation.json as an install with `key` writes it (the date aside).
  std::function<bool(const std::string&)> MetadataFor(const std::string& key) {
    return [this, key](const std::string& text) {
      const nlohmann::json m = ParseJson(text);
      const nlohmann::json model = ParseJson(metadata_);
      return m.is_object() && m.value("auth_method", "") == "AUTO_PROVISION" && m.value("master_key_file", "") == key &&
             m.value("install_location", "") == root &&
             m.value("activator_version", "") == model.value("activator_version", "x") &&
             m.value("varo_node_version", "") == model.value("varo_node_version", "x") && m.contains("install_date");
    };
  }

  // The files the install writes, each with the content a finished
  // install leaves (`captured_`).
  void Capture() {
    const InstallLayout& p = nodeEnv.layout;
    written_ = kPayloadFiles;
    for (const auto& f : {p.ComposeFilePath, p.EnvFilePath, p.ActivatorConfigPath, p.InstallRecordPath}) {
      written_.push_back(f);
    }
    if (Exists(p.BoardFilePath)) written_.push_back(p.BoardFilePath);
    for (const auto& f : written_) {
      ASSERT_TRUE(IsRegularFile(f)) << f;
      captured_[f] = Slurp(f);
    }
    metadata_ = Slurp(p.InstallationMetadataPath);
  }

  // Gives every file the install writes a content of an older install, so
  // a torn rewrite shows; returns what each file must be afterwards.
  std::vector<Watch> PlantOlderFiles(const std::string& oldKey, const std::string& newKey) {
    const InstallLayout& p = nodeEnv.layout;
    std::vector<Watch> watched;
    for (const auto& f : written_) {
      // The .env is written only when missing; the record keeps naming the
      // same root.
      if (f == p.EnvFilePath) {
        watched.push_back({f, true, {captured_.at(f)}, {}});
        continue;
      }
      const std::string older = f == p.InstallRecordPath ? root + "/\n" : "# older install\n" + captured_.at(f);
      EXPECT_FALSE(WriteFileWithSync(f, older, 0644)) << f;
      watched.push_back({f, true, {older, captured_.at(f)}, {}});
    }
    const std::string bak = Slurp(p.ComposeFilePath + ".bak");
    watched.push_back({p.ComposeFilePath + ".bak",
                       true,
                       {bak, "# older install\n" + captured_.at(p.ComposeFilePath), captured_.at(p.ComposeFilePath)},
                       {}});
    watched.push_back({p.MasterKeyPath, true, {Slurp(oldKey), Slurp(newKey)}, {}});
    watched.push_back({p.InstallationMetadataPath, true, {Slurp(p.InstallationMetadataPath)}, MetadataFor(newKey)});
    const std::string lastError = "[E3004] Failed to start services: an older failure";
    EXPECT_FALSE(WriteFileWithSync(p.LastInstallErrorPath, lastError, 0644));
    watched.push_back({p.LastInstallErrorPath, true, {lastError}, {}});
    return watched;
  }

  // The node after a finished install with `key`: running, connected with
  // that key, every record right.
  bool Converged(int status, const Watched& run, const std::string& key) {
    const InstallLayout& p = nodeEnv.layout;
    EXPECT_EQ(status, 0) << run.printed();
    bool ok = status == 0 && run.printed().find("Installation completed successfully.\n") != std::string::npos;
    ok = AllRunning() && ok;
    for (const auto& f : written_) {
      EXPECT_EQ(Slurp(f), captured_.at(f)) << f;
      ok = ok && Slurp(f) == captured_.at(f);
    }
    const std::string keyBytes = Slurp(key);
    EXPECT_EQ(Slurp(p.MasterKeyPath), keyBytes);
    EXPECT_EQ(ModeOf(p.MasterKeyPath), 0600u);
    EXPECT_TRUE(MetadataFor(key)(Slurp(p.InstallationMetadataPath))) << Slurp(p.InstallationMetadataPath);
    EXPECT_FALSE(Exists(p.LastInstallErrorPath)) << Slurp(p.LastInstallErrorPath);
    EXPECT_FALSE(Exists(p.ImagesTarballPath));
    ok = ok && Slurp(p.MasterKeyPath) == keyBytes && ModeOf(p.MasterKeyPath) == 0600u &&
         MetadataFor(key)(Slurp(p.InstallationMetadataPath)) && !Exists(p.LastInstallErrorPath) &&
         !Exists(p.ImagesTarballPath);
    return Connected("masterkey", p.MasterKeyPath) && ok;
  }

  std::string archive_;
  std::vector<std::string> written_;
  std::map<std::string, std::string> captured_;
  std::string metadata_;
};

// The step a kill hit, from what the install had printed and which of its
// commands were running.
std::string InstallStepHit(const std::vector<std::string>& lines, const std::vector<std::string>& children) {
  // Starting the containers begins with finding the Compose command.
  const bool composeUp = std::any_of(children.begin(), children.end(),
                                     [](const std::string& c) { return c.find("compose") != std::string::npos; });
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& l = *it;
    if (l == "Checking environment...") return "preflight";
    if (l == "Preparing installation...") return "directories";
    if (l == "Copying authentication files...") return "copy";
    if (l == "Installing VARO Node files..." || l.rfind("Created directory: ", 0) == 0 ||
        l.rfind("Installed: ", 0) == 0)
      return "payload";
    if (l == "Loading Docker images..." || l == "Docker images loaded.") return "docker load";
    if (l == "Starting containers...") return composeUp ? "compose up" : "verification";
    if (l == "Verifying setup...") return "verification";
  }
  return "start";
}

TEST_F(InstallKill, KilledAtRandomLeavesWholeFilesAndTheSameInstallConverges) {
  SetInstallRoot(nodeEnv.layout, root);
  ASSERT_FALSE(MkdirAll(root, 0755));
  StageImageArchive(scratch + "/images.tar.gz");
  archive_ = Slurp(scratch + "/images.tar.gz");
  const std::string keys[2] = {scratch + "/keyA.bin", scratch + "/keyB.bin"};
  WriteMasterKey(keys[0], "device certificate A");
  WriteMasterKey(keys[1], "device certificate B");

  // A first install, then a second one over it: how long each step of an
  // install over a running node takes, and what a finished install writes.
  StageArchive();
  {
    Watched first(Argv(keys[0]));
    ASSERT_EQ(first.Finish(std::chrono::minutes(5)), 0) << first.printed();
  }
  std::vector<milliseconds> took;
  ASSERT_NO_FATAL_FAILURE(Calibrate([&] { StageArchive(); }, Argv(keys[1]),
                                    {{Is("Copying authentication files..."), Is("Installing VARO Node files...")},
                                     {Is("Installing VARO Node files..."), Is("Loading Docker images...")},
                                     {Is("Loading Docker images..."), Is("Docker images loaded.")},
                                     {Contains("+", " up -d"), Contains("-", " up -d")},
                                     {Is("Verifying setup..."), Is("Installation completed successfully.")}},
                                    took));
  ASSERT_NO_FATAL_FAILURE(Capture());
  const milliseconds copy = took[0], payload = took[1], load = took[2], up = took[3], verify = took[4];
  std::cout << "steps (ms): copy " << copy.count() << ", payload " << payload.count() << ", docker load "
            << load.count() << ", compose up " << up.count() << ", start-up wait "
            << nodeEnv.timings.servicesStartupWait.count() << ", verification " << verify.count() << std::endl;

  // Within each window the kill lands in that step; a node whose
  // containers were removed makes compose up create them again.
  const milliseconds startupWait = nodeEnv.timings.servicesStartupWait;
  std::vector<Target> plan;
  for (int i = 0; i < 4; ++i) {
    plan.push_back({"copy", Is("Copying authentication files..."), copy / 3});
    plan.push_back({"payload", Is("Installing VARO Node files..."), payload * 9 / 10});
    plan.push_back({"docker load", Is("Loading Docker images..."), std::max(milliseconds(1), load * 8 / 10)});
    plan.push_back({"compose up", Is("Starting containers..."), up * 9 / 10, i % 2 == 0, " up -d"});
  }
  for (int i = 0; i < 2; ++i) {
    plan.push_back({"verification", Is("Starting containers..."), startupWait * 9 / 10, i % 2 == 0, " up -d", true});
    plan.push_back({"verification", Is("Verifying setup..."), verify});
  }
  std::shuffle(plan.begin(), plan.end(), rng);

  const std::vector<std::string> steps = {"copy", "payload", "docker load", "compose up", "verification"};
  std::vector<Outcome> outcomes;
  int leftovers = 0;
  int extra = 6;
  int current = 1;
  for (std::size_t round = 0; round < plan.size(); ++round) {
    const Target t = plan[round];
    const int next = 1 - current;
    SCOPED_TRACE("round " + std::to_string(round) + " (" + t.stage + "), seed " + std::to_string(seed));
    std::vector<Watch> watched = PlantOlderFiles(keys[current], keys[next]);
    if (t.freshNode) {
      for (const auto& name : requiredContainers) RunProgram({"docker", "rm", "-f", std::string(name)});
    }
    StageArchive();
    const KillKind kind = RandomKind();
    const long delay = RandomDelay(t.window);
    Watched run(Argv(keys[next]));
    ASSERT_TRUE(run.WaitForLine(t.trigger, std::chrono::minutes(2))) << run.printed();
    if (!t.child.empty()) {
      ASSERT_TRUE(run.WaitForChild(t.child, true, std::chrono::minutes(1))) << run.printed();
      if (t.childEnded) {
        ASSERT_TRUE(run.WaitForChild(t.child, false, std::chrono::minutes(2))) << run.printed();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const std::vector<std::string> children = run.Kill(kind, &orphans);

    Outcome o{static_cast<int>(round),
              t.stage,
              InstallStepHit(run.lines(), children),
              kind,
              delay / 1000,
              children,
              true,
              false};
    const std::vector<std::string> torn = TornFiles(watched, leftovers);
    for (const auto& problem : torn) ADD_FAILURE() << problem << " after a kill in " << o.hit;
    o.whole = torn.empty();

    // The same install again, with the archive staged again if the killed
    // run had used it up.
    StageArchive();
    Watched rerun(Argv(keys[next]));
    const int rerunStatus = rerun.Finish(std::chrono::minutes(5));
    AwaitOrphans(orphans);
    o.converged = Converged(rerunStatus, rerun, keys[next]);
    outcomes.push_back(o);
    current = next;
    if (round + 1 == plan.size()) PlanMissedSteps(plan, outcomes, steps, extra);
  }
  PrintOutcomes("install", seed, outcomes);
  std::cout << "temporary files left by killed writes (removed): " << leftovers << std::endl;
  ExpectEveryStepHit(outcomes, steps);
}

// --- the credential update -----------------------------------------------------

// The step an update was in, from the last line its driver printed.
std::string UpdateStepHit(const std::vector<std::string>& lines) {
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    const std::string& l = *it;
    if (l.rfind("run: docker ps -a --filter name=nodekeeper", 0) == 0) return "connection wait";
    if (l.find(" rm --stop --force") != std::string::npos || l.find(" up -d") != std::string::npos ||
        l.rfind("run: docker ps -a --format", 0) == 0)
      return "restart";
    if (l == "Removing edge-side registration state..." || l.rfind("Removed: ", 0) == 0) return "copy";
    if (l == "Stopping services..." || l.find(" down") != std::string::npos) return "reset";
  }
  return "start";
}

class CredentialUpdateKill : public KillTest {
 protected:
  struct Kind {
    AuthMethod method;
    std::string dest;
    std::string agentName;  // how the agent stub names it
    std::string files[2];
  };

  std::vector<std::string> Argv(const Kind& k, const std::string& file) {
    return {CREDENTIAL_UPDATE_DRIVER, k.method.value, file};
  }

  // installation.json as a finished update to `file` writes it.
  static LineMatch MetadataFor(const Kind& k, const std::string& file) {
    return [k, file](const std::string& text) {
      const nlohmann::json m = ParseJson(text);
      const bool authInfo = k.method.value == AuthMethod::kAuthInfoFile;
      return m.is_object() && m.value("auth_method", "") == k.method.value &&
             m.value(authInfo ? "auth_info_file" : "master_key_file", "") == file &&
             !m.contains(authInfo ? "master_key_file" : "auth_info_file");
    };
  }

  // Connected with whichever credential is in place (the agent prefers the
  // device credentials).
  bool ConnectedWithInstalled() {
    return Exists(nodeEnv.layout.AuthInfoPath) ? Connected("authinfo", nodeEnv.layout.AuthInfoPath)
                                               : Connected("masterkey", nodeEnv.layout.MasterKeyPath);
  }
};

TEST_F(CredentialUpdateKill, KilledAtRandomKeepsAWholeCredentialAndTheNodeComesBack) {
  Kind kinds[2] = {
      {AuthMethod(AuthMethod::kAutoProvision),
       nodeEnv.layout.MasterKeyPath,
       "masterkey",
       {scratch + "/keyA.bin", scratch + "/keyB.bin"}},
      {AuthMethod(AuthMethod::kAuthInfoFile),
       nodeEnv.layout.AuthInfoPath,
       "authinfo",
       {scratch + "/authX.bin", scratch + "/authY.bin"}},
  };
  WriteMasterKey(kinds[0].files[0], "device certificate A");
  WriteMasterKey(kinds[0].files[1], "device certificate B");
  WriteAuthInfo(kinds[1].files[0], "device credentials X");
  WriteAuthInfo(kinds[1].files[1], "device credentials Y");

  ASSERT_FALSE(MkdirAll(nodeEnv.layout.InstallRoot, 0755));
  StageImageArchive(nodeEnv.layout.ImagesTarballPath);
  ASSERT_FALSE(InstallNode(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(10)),
                           StartedInstall(kinds[0].method, kinds[0].files[0], nodeEnv.layout)));
  ASSERT_TRUE(Connected("masterkey", nodeEnv.layout.MasterKeyPath));

  // A finished update, timed step by step.
  std::vector<milliseconds> took;
  ASSERT_NO_FATAL_FAILURE(
      Calibrate(nullptr, Argv(kinds[0], kinds[0].files[1]),
                {{StartsWith("Removed: "), Contains("run: ", " rm ")},
                 {Contains("run: ", " rm --stop"), Contains("run: docker ps -a --filter", "name=nodekeeper")},
                 {Contains("run: docker ps -a --filter", "name=nodekeeper"), Is("Credentials updated.")}},
                took));
  const milliseconds copy = took[0], restart = took[1], wait = took[2];
  std::cout << "steps (ms): copy " << copy.count() << ", restart " << restart.count() << ", connection wait "
            << wait.count() << std::endl;
  int installed[2] = {1, -1};  // which file of each kind is in place (-1: none)

  std::vector<Target> plan;
  for (int i = 0; i < 3; ++i) {
    // From the first registration file deleted, through the copy and the
    // metadata.
    plan.push_back({"copy", StartsWith("Removed: "), copy / 4});
    plan.push_back({"restart", Contains("run: ", " rm --stop"), restart});
    plan.push_back({"connection wait", Contains("run: docker ps -a --filter", "name=nodekeeper"),
                    std::max(wait, milliseconds(300))});
  }
  std::shuffle(plan.begin(), plan.end(), rng);

  const std::vector<std::string> steps = {"copy", "restart", "connection wait"};
  std::vector<Outcome> outcomes;
  int leftovers = 0;
  int extra = 4;
  for (std::size_t round = 0; round < plan.size(); ++round) {
    const Target t = plan[round];
    const Kind& k = kinds[round % 2];
    const int old = installed[round % 2];
    const int next = old == 0 ? 1 : 0;
    const std::string newFile = k.files[next];
    SCOPED_TRACE("round " + std::to_string(round) + " (" + t.stage + ", " + k.method.value + "), seed " +
                 std::to_string(seed));
    // The credential that the update replaces is whole afterwards: the old
    // one (gone only if there was none) or the new one. The other kind's
    // file is the update's business only when it switches away from the
    // device credentials.
    std::vector<std::string> credential{Slurp(newFile)};
    if (old >= 0) credential.push_back(Slurp(k.files[old]));
    std::vector<Watch> watched = {
        {k.dest, old < 0, credential, {}},
        {nodeEnv.layout.InstallationMetadataPath,
         false,
         {Slurp(nodeEnv.layout.InstallationMetadataPath)},
         MetadataFor(k, newFile)},
    };
    const Kind& other = kinds[1 - round % 2];
    const bool otherKept = other.method.value == AuthMethod::kAutoProvision;
    if (installed[1 - round % 2] >= 0) {
      watched.push_back({other.dest, !otherKept, {Slurp(other.dest)}, {}});
    }

    const KillKind kind = RandomKind();
    const long delay = RandomDelay(t.window);
    Watched run(Argv(k, newFile));
    ASSERT_TRUE(run.WaitForLine(t.trigger, std::chrono::minutes(2))) << run.printed();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    const std::vector<std::string> children = run.Kill(kind, &orphans);
    Outcome o{static_cast<int>(round), t.stage, UpdateStepHit(run.lines()), kind, delay / 1000, children, true, false};
    const std::vector<std::string> torn = TornFiles(watched, leftovers);
    for (const auto& problem : torn) ADD_FAILURE() << problem << " after a kill in " << o.hit;
    o.whole = torn.empty();
    AwaitOrphans(orphans);

    // Every other round the update runs again; otherwise the services are
    // restarted and the node comes back with what is in place.
    if (round % 4 < 2) {
      Watched rerun(Argv(k, newFile));
      const int rerunStatus = rerun.Finish(std::chrono::minutes(4));
      EXPECT_EQ(rerunStatus, 0) << rerun.printed();
      EXPECT_EQ(Slurp(k.dest), Slurp(newFile));
      o.converged = rerunStatus == 0 && Slurp(k.dest) == Slurp(newFile) && ConnectedWithInstalled();
      o.planned += ", then the update again";
    } else {
      Error err = RestartServices(nodeEnv, Context::WithTimeout(Context::Background(), std::chrono::minutes(3)));
      EXPECT_FALSE(err) << err.message();
      o.converged = !err && AllRunning() && ConnectedWithInstalled();
      o.planned += ", then a restart";
    }
    for (int i = 0; i < 2; ++i) {
      installed[i] = !Exists(kinds[i].dest) ? -1 : Slurp(kinds[i].dest) == Slurp(kinds[i].files[0]) ? 0 : 1;
    }
    outcomes.push_back(o);
    if (round + 1 == plan.size()) PlanMissedSteps(plan, outcomes, steps, extra);
  }
  PrintOutcomes("credential update", seed, outcomes);
  std::cout << "temporary files left by killed writes (removed): " << leftovers << std::endl;
  ExpectEveryStepHit(outcomes, steps);
}

}  // namespace
}  // namespace varo::engine_test
