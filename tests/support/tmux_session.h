// The interactive program in a real terminal: tmux runs it in a detached
// session of its own, keys are sent with send-keys and the screen is read
// with capture-pane. The including test program defines UI_PROGRAM, the
// path of the program to run.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varo::testsupport {

using namespace std::chrono_literals;

inline std::string Shell(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Every process below `pid` (children, their children, ...).
inline std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> out;
  std::vector<pid_t> todo = {pid};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(p) + "/task", ec)) {
      std::ifstream in(task.path() / "children");
      for (pid_t child; in >> child;) {
        out.push_back(child);
        todo.push_back(child);
      }
    }
  }
  return out;
}

class Session {
 public:
  // Starts the program in a width x height window; `env` is put before it
  // ("TERM=linux", "NO_COLOR=1"). With `job_control` the program runs as a
  // job of a bash with job control: when it stops, the shell records the
  // terminal modes in the file "stopped" and resumes it with fg once the
  // file "go" exists (Touch). `args` follow the program's name. With
  // `record` the program runs under script(1), which keeps every byte it
  // writes (RawOutput): capture-pane shows the screen, not the escapes.
  Session(int width, int height, const std::string& env = "", bool job_control = false, const std::string& args = "",
          bool record = false) {
    char tmpl[] = "/tmp/varo-ui-term-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // A server socket of its own per session: a server that is still shutting
    // down from the previous session would otherwise remove the new one's.
    static int sessions = 0;
    socket_ = "varo-ui-test-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions);
    const std::string program = std::string(UI_PROGRAM) + (args.empty() ? "" : " " + args);
    const std::string run = record ? "env " + env + " script -qfe -c " + Quote(program) + " " + dir_ + "/raw"
                                   : "env " + env + " " + program;
    std::string inner = run + "; echo EXIT=$?; stty -a > " + dir_ + "/stty; exec sleep 600";
    if (job_control) {
      std::ofstream(dir_ + "/run.sh") << "set -m\nenv " << env << " " << UI_PROGRAM << "\nstty -a > " << dir_
                                      << "/stopped\nwhile [ ! -e " << dir_ << "/go ]; do sleep 0.05; done\n"
                                      << "fg\necho EXIT=$?\nstty -a > " << dir_ << "/stty\nexec sleep 600\n";
      inner = "bash " + dir_ + "/run.sh";
    }
    Tmux("new-session -d -x " + std::to_string(width) + " -y " + std::to_string(height) + " " + Quote(inner));
  }
  ~Session() {
    Tmux("kill-server");
    std::filesystem::remove_all(dir_);
  }

  std::string Tmux(const std::string& args, int* status = nullptr) const {
    return Shell("tmux -L " + socket_ + " -f /dev/null " + args + " 2>&1", status);
  }
  std::string Screen(bool escapes = false) const {
    return Tmux(std::string("capture-pane -p") + (escapes ? " -e" : ""));
  }
  // A lone Escape is followed by a pause longer than the program's wait for
  // the rest of an escape sequence, as a person's next key would be:
  // otherwise Escape and the next key can arrive together and read as Alt+key.
  void Keys(const std::string& keys) const {
    Tmux("send-keys " + keys);
    if (keys.size() >= 6 && keys.compare(keys.size() - 6, 6, "Escape") == 0) std::this_thread::sleep_for(150ms);
  }
  void Resize(int width, int height) const {
    Tmux("resize-window -x " + std::to_string(width) + " -y " + std::to_string(height));
  }
  std::string Format(const std::string& f) const {
    std::string s = Tmux("display-message -p " + Quote(f));
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Waits until the screen contains `text`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 5s) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "screen never showed \"" << text << "\":\n" << Screen();
    return false;
  }
  // Waits until a line of the screen matches `pattern` (ECMAScript regex),
  // e.g. the menu item with the cursor mark: "^ *> Exit".
  bool WaitForLine(const std::string& pattern, std::chrono::milliseconds limit = 5s) const {
    const std::regex re(pattern, std::regex::multiline);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (std::regex_search(Screen(), re)) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "no line of the screen matched \"" << pattern << "\":\n" << Screen();
    return false;
  }
  bool WaitGone(const std::string& text) const {
    for (int i = 0; i < 150; ++i) {
      if (Screen().find(text) == std::string::npos) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << "screen still shows \"" << text << "\":\n" << Screen();
    return false;
  }

  // After the program ended: its status, and the terminal back in its
  // normal state.
  void ExpectEndedAndRestored(const std::string& exit_line = "EXIT=0") const {
    ASSERT_TRUE(WaitFor(exit_line));
    EXPECT_EQ(Format("#{alternate_on}"), "0");
    EXPECT_EQ(Format("#{cursor_flag}"), "1");
    ExpectCookedModes("stty");
  }

  // The terminal modes the shell recorded in `file` are the normal ones.
  void ExpectCookedModes(const std::string& file) const {
    std::string stty;
    for (int i = 0; i < 100 && stty.empty(); ++i) {
      std::ifstream in(dir_ + "/" + file);
      std::stringstream ss;
      ss << in.rdbuf();
      stty = ss.str();
      if (stty.empty()) std::this_thread::sleep_for(30ms);
    }
    for (const char* flag : {"icanon", "echo", "isig", "icrnl", "opost"}) {
      const std::regex on(std::string("(^|\\s)") + flag + "(\\s|$)");
      EXPECT_TRUE(std::regex_search(stty, on)) << flag << " missing in:\n" << stty;
    }
  }

  // Everything the program wrote, as it wrote it (a recording Session).
  std::string RawOutput() const {
    std::ifstream in(dir_ + "/raw", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  void Touch(const std::string& file) const { std::ofstream(dir_ + "/" + file) << ""; }

  // Waits until a tmux format has the value.
  bool WaitFormat(const std::string& f, const std::string& value) const {
    for (int i = 0; i < 150; ++i) {
      if (Format(f) == value) return true;
      std::this_thread::sleep_for(30ms);
    }
    ADD_FAILURE() << f << " never became " << value << " (is " << Format(f) << ")";
    return false;
  }

  // Process id of the program (the child of the pane's shell).
  pid_t ProgramPid() const {
    const std::string shell = Format("#{pane_pid}");
    std::ifstream in("/proc/" + shell + "/task/" + shell + "/children");
    pid_t pid = 0;
    in >> pid;
    return pid;
  }

  int MaxLineWidth() const {
    int widest = 0;
    std::istringstream lines(Screen());
    for (std::string l; std::getline(lines, l);) {
      int w = 0;
      for (unsigned char c : l) w += (c & 0xc0) != 0x80;  // code points; the screens use no wide ones
      widest = std::max(widest, w);
    }
    return widest;
  }

 private:
  std::string dir_;
  std::string socket_;
};

}  // namespace varo::testsupport
