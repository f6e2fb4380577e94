/*
 * Keeps the journal of operations as JSON lines: it shapes entries, appends them under a lock and
 * reads the newest ones back. AppendOperation turns an entry into a line with OperationEntryLine,
 * rotates the file if needed and writes. ReadLastOperations takes the tail of each file through
 * TailLines and keeps what ParseOperationEntry accepts. Writer and reader share the name table and
 * the shape checks, so a change to either must still accept lines already on disk. Files are
 * opened relative to a directory descriptor, with links refused.
 */
#include "monitor/operations_journal.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <utility>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "monitor/io_helpers.h"
#include "core/json_util.h"
#include "core/redact.h"

namespace varo {

namespace {

// Both directions of the name lookup use this table. A new enumerator needs a row and a larger
// array size, or JournalOperationName would write it as "install".
constexpr std::array<std::pair<JournalOperation, std::string_view>, 8> kOperationNames = {{
    {JournalOperation::kInstall, "install"},
    {JournalOperation::kConverge, "converge"},
    {JournalOperation::kCredentialUpdate, "credential_update"},
    {JournalOperation::kCredentialRollback, "credential_rollback"},
    {JournalOperation::kRestart, "restart"},
    {JournalOperation::kUnlink, "unlink"},
    {JournalOperation::kRemove, "remove"},
    {JournalOperation::kRecover, "recover"},
}};

// Bytes kept of an actor or its label, applied in CleanActorLabel.
constexpr std::size_t kMaxLabel = 128;
// An entry line is a few hundred bytes; a line longer than this is no entry.
constexpr std::size_t kMaxLine = 4096;

// UTC with milliseconds: 1800000000123 ms becomes "2027-01-15T08:00:00.123Z". Times before the
// epoch are written as the epoch, which ParseTime still accepts.
std::string TimeText(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

// Reads the form TimeText writes and also the one without a fraction, "2027-01-03T12:57:08Z".
std::optional<std::chrono::system_clock::time_point> ParseTime(const std::string& text) {
  std::tm tm{};
  int ms = 0, consumed = 0;
  // %n stores how many characters were read but does not count as a conversion, so a full match
  // returns 6.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
  // A fraction has to be a dot and three digits before the Z: ".123Z" is five characters, and
  // dropping four leaves "Z" for the next test. Reading from rest.data() works because the view
  // ends where the string's own terminator stands.
  if (rest.size() == 5 && rest[0] == '.' && std::sscanf(rest.data() + 1, "%3d", &ms) == 1) rest.remove_prefix(4);
  if (rest != "Z") return std::nullopt;
  // struct tm counts years from 1900 and months from 0, the reverse of the shift in TimeText.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  std::time_t secs = ::timegm(&tm);
  // timegm gives -1 on failure, so this drops failures together with times before 1970.
  if (secs < 0) return std::nullopt;
  return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}

// The codes of a journal that cannot be written and of one that cannot be
// read.
constexpr std::string_view kWriteFailed = "E1003";
constexpr std::string_view kReadFailed = "E1002";

// A coded error; one for a missing file keeps the kind kNotFound.
Error JournalError(std::string_view code, const std::string& op, const std::string& path, int errnum) {
  // The kind is what lets TailLines tell a journal that does not exist yet from one it may not
  // read.
  return Error(CodedError(code, SystemError(op, path, errnum).message()).message(),
               errnum == ENOENT ? ErrorKind::kNotFound : ErrorKind::kGeneric);
}

// The directory of the journal, opened without following a link.
Result<int> OpenJournalDir(const std::string& dir, std::string_view code) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Saved before lstat, which may overwrite errno. The lstat only picks a clearer message; the
  // open has already failed.
  int e = errno;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return CodedError(code, "open " + dir + ": is a symbolic link");
  }
  return JournalError(code, "open", dir, e);
}

// Opens `name` in the directory: no link followed, no wait on a FIFO, a
// regular file only.
Result<int> OpenRegularAt(int dirFd, const std::string& name, const std::string& shown, int flags,
                          std::string_view code) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. The mode 0600 counts only when flags hold O_CREAT.
  int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    int e = errno;
    struct stat st {};
    // ENOENT skips the closer look so that it reaches JournalError and keeps its kNotFound kind.
    if (e != ENOENT && ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return CodedError(code, "open " + shown + ": is a symbolic link");
      if (!S_ISREG(st.st_mode)) return CodedError(code, "open " + shown + ": not a regular file");
    }
    return JournalError(code, "open", shown, e);
  }
  struct stat st {};
  // A FIFO or a device can open without an error, so the type is checked again on the descriptor
  // itself, which cannot be swapped afterwards.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return CodedError(code, "open " + shown + ": not a regular file");
  }
  return fd;
}

// The complete lines at the end of one file, at most `bound` bytes of it;
// none when the file or its directory does not exist.
Result<std::vector<std::string>> TailLines(const std::string& path, std::size_t bound) {
  auto dirFd = OpenJournalDir(DirName(path), kReadFailed);
  if (!dirFd) {
    if (dirFd.error().kind() == ErrorKind::kNotFound) return std::vector<std::string>{};
    return dirFd.error();
  }
  // The file's descriptor does not depend on the directory's, which can be closed right after.
  auto fd = OpenRegularAt(*dirFd, BaseName(path), path, O_RDONLY, kReadFailed);
  ::close(*dirFd);
  if (!fd) {
    if (fd.error().kind() == ErrorKind::kNotFound) return std::vector<std::string>{};
    return fd.error();
  }
  struct stat st {};
  ::fstat(*fd, &st);
  const auto size = static_cast<std::size_t>(st.st_size);
  // With 10000 bytes in the file and a bound of 5120, reading starts at offset 4880.
  const std::size_t start = size > bound ? size - bound : 0;
  std::string data(size - start, '\0');
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(*fd, data.data() + got, data.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 means the file became shorter since fstat; data is then trimmed to what
    // arrived.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(*fd);
  data.resize(got);
  std::vector<std::string> lines;
  std::size_t pos = 0;
  if (start > 0) {  // the first line read is probably the end of an earlier one
    std::size_t nl = data.find('\n');
    // Goes to just after the first line break. Without one in the whole window no line is
    // complete, and pos at the end yields none.
    pos = nl == std::string::npos ? data.size() : nl + 1;
  }
  while (pos < data.size()) {
    std::size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) break;  // torn: an append cut off
    lines.push_back(data.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::string_view JournalOperationName(JournalOperation operation) {
  for (const auto& [op, name] : kOperationNames) {
    if (op == operation) return name;
  }
  return "install";
}

std::optional<JournalOperation> JournalOperationFromName(std::string_view name) {
  for (const auto& [op, n] : kOperationNames) {
    if (n == name) return op;
  }
  return std::nullopt;
}

bool IsOperationResult(std::string_view result) {
  if (result == "ok") return true;
  return result.size() == 5 && result[0] == 'E' &&
         std::all_of(result.begin() + 1, result.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsCredentialFingerprint(std::string_view s) {
  return s.size() == 16 &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Scans for "[E" and checks the shape at each hit. In "[Error] [E3008] down" the first hit has its
// closing bracket in the right place, but "Error" is no code, so the search goes on and returns
// "E3008".
std::string OperationResult(const Error& error) {
  if (error.ok()) return "ok";
  const std::string& text = error.message();
  for (std::size_t at = text.find("[E"); at != std::string::npos; at = text.find("[E", at + 1)) {
    // "[E5005]" is seven characters with the closing bracket at index 6; the length test comes
    // first so that the index stays inside the text.
    if (at + 7 <= text.size() && text[at + 6] == ']') {
      std::string code = text.substr(at + 1, 5);
      if (IsOperationResult(code)) return code;
    }
  }
  return std::string(kErrUnknown);
}

std::string OperationActor() {
  const char* sudo = std::getenv("SUDO_USER");
  // Under sudo the effective user is normally root, which would not tell who ran the program. An
  // empty variable counts as unset.
  if (sudo && *sudo) return CleanActorLabel(sudo);
  uid_t uid = ::geteuid();
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::array<char, 4096> buf{};
  // getpwuid_r returns 0 with a null result when the user has no entry, so both are tested. Any
  // failure ends in the number below.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name) {
    return CleanActorLabel(found->pw_name);
  }
  return std::to_string(uid);
}

std::string CleanActorLabel(std::string_view label) {
  // A label is the caller's free text: a secret pasted into it is masked
  // as everywhere else, before the line breaks its shape may need go.
  const std::string masked = RedactSecrets(label);
  std::string out;
  for (char c : masked) {
    auto u = static_cast<unsigned char>(c);
    // Bytes from 0x80 up stay, so UTF-8 text passes whole.
    if (u < 0x20 || u == 0x7f) continue;
    out += c;
  }
  // CutUtf8 returns a prefix, so its size is the length to keep. With 127 ASCII bytes and a
  // two-byte character, 129 in all, the cut falls back to 127.
  out.resize(CutUtf8(out, kMaxLabel).size());
  return out;
}

// The entry must stay on one line, because TailLines splits the file at line breaks.
std::string OperationEntryLine(const OperationEntry& e) {
  OrderedJson j;
  j["time"] = TimeText(e.time);
  j["operation"] = std::string(JournalOperationName(e.operation));
  j["actor"] = CleanActorLabel(e.actor);
  std::string label = CleanActorLabel(e.actorLabel);
  if (!label.empty()) j["actor_label"] = label;
  j["result"] = IsOperationResult(e.result) ? e.result : std::string(kErrUnknown);
  // null stands for no fingerprint as well as for a malformed one; ParseOperationEntry turns it
  // back into an empty string.
  auto fingerprint = [](const std::string& f) {
    return IsCredentialFingerprint(f) ? OrderedJson(f) : OrderedJson(nullptr);
  };
  j["credential_fingerprint_before"] = fingerprint(e.credentialFingerprintBefore);
  j["credential_fingerprint_after"] = fingerprint(e.credentialFingerprintAfter);
  j["duration_ms"] = std::max<std::int64_t>(e.duration.count(), 0);
  return DumpJsonControlsEscaped(j, -1) + "\n";
}

// Time, operation and result are required and must be well formed. The other fields fall back to
// empty or zero, so a line without them is still an entry.
std::optional<OperationEntry> ParseOperationEntry(std::string_view line) {
  if (line.size() > kMaxLine) return std::nullopt;
  auto parsed = ParseJson(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const OrderedJson& j = *parsed;
  // A key that is absent and a value of another type, null included, both give nothing.
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto time = text("time");
  auto operation = text("operation");
  auto result = text("result");
  if (!time || !operation || !result) return std::nullopt;
  auto when = ParseTime(*time);
  auto op = JournalOperationFromName(*operation);
  if (!when || !op || !IsOperationResult(*result)) return std::nullopt;
  OperationEntry e;
  e.time = *when;
  e.operation = *op;
  e.result = *result;
  e.actor = text("actor").value_or("");
  e.actorLabel = text("actor_label").value_or("");
  auto before = text("credential_fingerprint_before").value_or("");
  auto after = text("credential_fingerprint_after").value_or("");
  e.credentialFingerprintBefore = IsCredentialFingerprint(before) ? before : "";
  e.credentialFingerprintAfter = IsCredentialFingerprint(after) ? after : "";
  auto d = j.find("duration_ms");
  // Any other type, such as 5.5 or a string, leaves the duration at 0.
  if (d != j.end() && d->is_number_integer()) e.duration = std::chrono::milliseconds(d->get<std::int64_t>());
  return e;
}

// Order matters here: the lock comes before the file is opened, or another run could rename the
// file between the open and the write. The lock is on the directory because the file itself
// changes at a rotation.
Error AppendOperation(const OperationEntry& entry, const JournalFile& file) {
  const std::string dir = DirName(file.path);
  const std::string base = BaseName(file.path);
  const std::string old = base + ".1";
  if (!PathExists(dir)) {
    if (Error e = MkdirAll(dir, 0700)) return CodedError("E2001", e.message());
  }
  auto dirFd = OpenJournalDir(dir, kWriteFailed);
  if (!dirFd) return dirFd.error();
  // One run at a time from here: the size check, the rotation and the write.
  while (::flock(*dirFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      int e = errno;
      ::close(*dirFd);
      return JournalError(kWriteFailed, "lock", dir, e);
    }
  }
  std::string line = OperationEntryLine(entry);
  Error err;
  // Read and write: the last byte tells whether an earlier append was cut
  // off inside its line.
  auto fd = OpenRegularAt(*dirFd, base, file.path, O_RDWR | O_APPEND | O_CREAT, kWriteFailed);
  if (fd) {
    struct stat st {};
    ::fstat(*fd, &st);
    // An empty file is not rotated, so an entry larger than the limit is still written. With a
    // limit of 1048576, a file of 1048400 bytes and a line of 300, the sum of 1048700 starts a new
    // file.
    if (st.st_size > 0 && static_cast<std::size_t>(st.st_size) + line.size() > file.limit) {
      ::close(*fd);
      // The rename replaces an earlier ".1", so at most one older file remains.
      if (::renameat(*dirFd, base.c_str(), *dirFd, old.c_str()) != 0) {
        err = JournalError(kWriteFailed, "rename", file.path, errno);
      } else {
        // O_EXCL because the name was just moved away: whatever stands there now was not made by a
        // run holding the lock.
        fd = OpenRegularAt(*dirFd, base, file.path, O_RDWR | O_APPEND | O_CREAT | O_EXCL, kWriteFailed);
      }
    } else if (st.st_size > 0) {
      char last = '\n';
      // A missing line break at the end means a torn line. Starting with a break leaves the
      // fragment on a line of its own; otherwise the new entry would be glued to it and both lost
      // to the reader.
      if (::pread(*fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
        std::string ended(1, '\n');
        ended += line;
        line.swap(ended);
      }
    }
  }
  // After a failed rename fd still holds a number that is already closed, but err is set then, so
  // the block below neither writes to it nor closes it again.
  if (!err && !fd) err = fd.error();
  if (!err) {
    struct stat st {};
    // The creation mode does nothing for a file that existed before, so its permissions are
    // corrected before the entry goes in.
    if (::fstat(*fd, &st) == 0 && (st.st_mode & 07777) != 0600 && ::fchmod(*fd, 0600) != 0) {
      err = JournalError(kWriteFailed, "chmod", file.path, errno);
    } else if (!WriteAllTo(*fd, line)) {
      err = JournalError(kWriteFailed, "write", file.path, errno);
    } else if (::fdatasync(*fd) != 0) {
      err = JournalError(kWriteFailed, "sync", file.path, errno);
    }
    ::close(*fd);
  }
  ::flock(*dirFd, LOCK_UN);
  ::close(*dirFd);
  return err;
}

Result<std::vector<OperationEntry>> ReadLastOperations(std::size_t count, const std::string& path) {
  std::vector<OperationEntry> entries;
  if (count == 0) return entries;
  // Allows 1024 bytes an entry and one longest line more for the partial line dropped at the
  // start: 10 entries read at most 14336 bytes of each file.
  const std::size_t bound = std::min<std::size_t>(kOperationsJournalLimit, count * 1024 + kMaxLine);
  // Newest file first; each file's lines oldest first.
  for (const std::string& p : {path, path + ".1"}) {
    auto lines = TailLines(p, bound);
    if (!lines) return lines.error();
    std::vector<OperationEntry> found;
    for (const std::string& l : *lines) {
      if (auto e = ParseOperationEntry(l)) found.push_back(std::move(*e));
    }
    // The rotated file is read second but holds older entries, so they go in front.
    entries.insert(entries.begin(), found.begin(), found.end());
    if (entries.size() >= count) break;
  }
  // Drops the oldest surplus. With 3 entries in the current file, 20 in the rotated one and a
  // count of 10, the first 13 go, leaving 7 old and 3 new.
  if (entries.size() > count) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
  return entries;
}

}  // namespace varo
