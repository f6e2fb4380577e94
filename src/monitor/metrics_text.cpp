/*
 * Turns a snapshot of the node into Prometheus text and puts that text on disk or on standard
 * output. RenderMetricsText gathers samples and hands them, family by family, to one Exposition,
 * which sorts, escapes and appends them to a single string that Take gives up at the end.
 * Rendering does no I/O and shares no state with the writer, so equal snapshots can be compared as
 * text without a file. WriteMetricsFile replaces its target through a temporary file in the same
 * directory.
 */
#include "monitor/metrics_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <map>
#include <random>
#include <tuple>
#include <utility>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "monitor/io_helpers.h"
#include "monitor/operations_journal.h"

namespace varo {

namespace {

// Longest label value written; a version or id longer than this is cut.
constexpr std::size_t kMaxLabelValue = 128;

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// One series of a family: labels in the order they are printed, and the value already as text.
// Label names are views and must outlive the sample; the callers here pass literals.
struct Sample {
  Labels labels;
  std::string value;
};

// Whole seconds, then three digits of milliseconds: 1700000000123 ms becomes "1700000000.123" and
// 5 ms becomes "0.005". A time before the epoch is written as "0.000", since a negative remainder
// would spoil the fraction.
std::string SecondsText(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  return fmt::format("{}.{:03}", ms / 1000, ms % 1000);
}

// Only a result's code may become a label: free text could hold anything.
std::string ResultLabel(std::string_view result) {
  return IsOperationResult(result) ? std::string(result) : std::string("error");
}

class Exposition {
 public:
  // Takes the samples by value because it sorts them; callers move their vectors in.
  void Family(std::string_view name, std::string_view type, std::string_view help, std::vector<Sample> samples) {
    if (samples.empty()) return;
    // Labels compare pair by pair, name before value. Within a family the names are the same, so
    // the values decide the order.
    std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.labels < b.labels; });
    fmt::format_to(std::back_inserter(text_), "# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
    for (const Sample& s : samples) {
      text_ += name;
      if (!s.labels.empty()) {
        text_ += '{';
        for (std::size_t i = 0; i < s.labels.size(); ++i) {
          if (i > 0) text_ += ',';
          // Cut first, then escaped: the bound counts raw bytes, and the cut cannot fall between a
          // backslash and the character it escapes. The written value can so reach 256 bytes when
          // each byte needs a backslash.
          fmt::format_to(std::back_inserter(text_), "{}=\"{}\"", s.labels[i].first,
                         EscapeLabelValue(CutUtf8(s.labels[i].second, kMaxLabelValue)));
        }
        text_ += '}';
      }
      fmt::format_to(std::back_inserter(text_), " {}\n", s.value);
    }
  }
  void Gauge(std::string_view name, std::string_view help, bool value) {
    Family(name, "gauge", help, {Sample{{}, value ? "1" : "0"}});
  }
  // Moves the text out, so it has to be the last call on an Exposition.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

std::string Flag(bool b) { return b ? "1" : "0"; }

}  // namespace

// Working byte by byte is enough for UTF-8: the bytes of a multi-byte character are 0x80 or above
// and match none of the three cases.
std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string RenderMetricsText(const NodeMetrics& m) {
  Exposition x;
  // all_of is true for an empty list, so the empty() test is what keeps a node without containers
  // from showing as up.
  bool allUp = m.dockerAnswered && !m.containers.empty() &&
               std::all_of(m.containers.begin(), m.containers.end(), [](const ContainerMetrics& c) { return c.up; });
  x.Gauge("varo_node_up", "Whether all of the VARO Node's containers are running (0 when Docker does not answer).",
          allUp);
  x.Gauge("varo_node_installed", "Whether the VARO Node is installed on this device.", m.installed);
  x.Gauge("varo_node_cloud_connected", "Whether the node agent is connected to VARO Core.", m.cloudConnected);

  std::vector<Sample> up, restarts;
  if (m.dockerAnswered) {
    std::map<std::string, const ContainerMetrics*> byName;  // one series per container
    // A name listed twice keeps its last record. The pointers lead into m.containers, which
    // outlives the map.
    for (const ContainerMetrics& c : m.containers) byName[c.name] = &c;
    for (const auto& [name, c] : byName) {
      up.push_back({{{"container", name}}, Flag(c->up)});
      // A counter must not be negative, hence the floor of 0.
      restarts.push_back({{{"container", name}}, std::to_string(std::max<std::int64_t>(c->restarts, 0))});
    }
  }
  x.Family("varo_node_container_up", "gauge", "Whether the node's container is running.", std::move(up));
  x.Family("varo_node_container_restarts_total", "counter", "Times Docker restarted the node's container.",
           std::move(restarts));

  std::vector<Sample> ok, warning;
  std::map<std::string, const CheckMetrics*> byId;
  for (const CheckMetrics& c : m.checks) byId[c.id] = &c;
  for (const auto& [id, c] : byId) {
    ok.push_back({{{"id", id}}, Flag(c->ok)});
    warning.push_back({{{"id", id}}, Flag(c->warning)});
  }
  x.Family("varo_node_check_ok", "gauge", "Whether the self-check passed (1 OK, 0 warning or failure).", std::move(ok));
  x.Family("varo_node_check_warning", "gauge", "Whether the self-check found something to warn about.",
           std::move(warning));

  // The newest time of each operation and result.
  std::map<std::pair<std::string, std::string>, std::chrono::system_clock::time_point> newest;
  for (const OperationMetrics& op : m.lastOperations) {
    if (!JournalOperationFromName(op.operation)) continue;
    auto key = std::make_pair(op.operation, ResultLabel(op.result));
    // emplace leaves an existing entry alone, so the line below settles a repeated key by the
    // later time, whatever the order of the list: 10:00 followed by 09:00 keeps 10:00. Results
    // that are no code share the key "error" and merge here too.
    auto [it, inserted] = newest.emplace(key, op.time);
    if (!inserted && op.time > it->second) it->second = op.time;
  }
  std::vector<Sample> last;
  for (const auto& [key, time] : newest) {
    last.push_back({{{"operation", key.first}, {"result", key.second}}, SecondsText(time)});
  }
  x.Family("varo_node_last_operation_timestamp_seconds", "gauge",
           "When an operation on the node last ended with this result, in seconds since the epoch.", std::move(last));

  x.Family("varo_node_build_info", "gauge", "The activator's and the node's versions; always 1.",
           {Sample{{{"activator_version", m.activatorVersion}, {"node_version", m.nodeVersion}}, "1"}});
  x.Family("varo_node_metrics_timestamp_seconds", "gauge",
           "When these metrics were gathered, in seconds since the epoch.", {Sample{{}, SecondsText(m.timestamp)}});
  return x.Take();
}

namespace {

Error Failed(const std::string& op, const std::string& path, int errnum) {
  return CodedError("E1003", SystemError(op, path, errnum).message());
}

}  // namespace

Error WriteMetricsFile(const std::string& path, std::string_view text) {
  if (path == "-") {
    if (!WriteAllTo(STDOUT_FILENO, text)) return Failed("write", "standard output", errno);
    return {};
  }
  const std::string dir = DirName(path);
  const std::string base = BaseName(path);
  // Refused before anything is created, because the rename at the end needs a plain file name.
  if (base.empty() || base == "." || base == ".." || path.back() == '/') {
    return CodedError("E1003", "write " + QuoteText(path) + ": not a file name");
  }
  // The directory is opened once, refusing a link, and everything after is
  // relative to that descriptor, so a link swapped in later changes nothing.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    int e = errno;
    // Opening a link with these flags can fail with either errno, and ENOTDIR also stands for a
    // plain file, so lstat decides which message is right. The errno was saved first because lstat
    // may overwrite it.
    if (e == ELOOP || e == ENOTDIR) {
      struct stat st {};
      if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return CodedError("E1003", "open " + dir + ": is a symbolic link");
      }
    }
    return Failed("open", dir, e);
  }
  // Not ".prom": node_exporter skips the temporary file while it is written.
  std::random_device rd;
  // The process id and a random number keep parallel runs apart; should two names still clash,
  // O_EXCL makes the open fail instead of sharing a file.
  const std::string tmp = fmt::format(".{}.{}.{:08x}.tmp", base, ::getpid(), rd());
  int fd = ::openat(dirFd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    int e = errno;
    ::close(dirFd);
    return Failed("create", dir + "/" + tmp, e);
  }
  Error err;
  // The umask narrows the mode given to openat, for instance 0644 to 0600 under 077, which would
  // lock out a reader running as another user.
  if (::fchmod(fd, 0644) != 0) {
    err = Failed("chmod", dir + "/" + tmp, errno);
  } else if (!WriteAllTo(fd, text)) {
    err = Failed("write", dir + "/" + tmp, errno);
  } else if (::fsync(fd) != 0) {
    // Synced before the rename, so a crash cannot leave the final name on data that never reached
    // storage.
    err = Failed("sync", dir + "/" + tmp, errno);
  }
  // close can report a late write error. An earlier error is kept, as it is nearer the cause.
  if (::close(fd) != 0 && !err) err = Failed("close", dir + "/" + tmp, errno);
  // Until this call succeeds the old file is untouched, so a failure above costs only the
  // temporary file.
  if (!err && ::renameat(dirFd, tmp.c_str(), dirFd, base.c_str()) != 0) err = Failed("rename", path, errno);
  if (err) {
    ::unlinkat(dirFd, tmp.c_str(), 0);
  } else {
    ::fsync(dirFd);  // the rename itself, best effort
  }
  ::close(dirFd);
  return err;
}

}  // namespace varo
