/*
 * Sends an operation to the systemd journal as one datagram in its native protocol, without
 * linking a client library. SendToSystemJournal builds the whole text with SystemJournalDatagram
 * and passes it to the socket in a single call. Names, result checks and label cleaning come from
 * the operations journal, so both journals describe an entry alike. A machine without a listening
 * journal counts as success.
 */
#include "monitor/system_journal.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>
#include <utility>

#include "core/error_catalog.h"

namespace varo {

namespace {

// The ids of one operation's two outcomes, for a search by MESSAGE_ID.
struct MessageIds {
  JournalOperation operation;
  std::string_view ok;
  std::string_view failed;
};

// Saved searches and message catalogues match on these ids, so a published one should stay as it
// is. A new operation needs its own row, or its id comes out empty.
constexpr std::array<MessageIds, 8> kMessageIds = {{
    {JournalOperation::kInstall, "07d53be9dd2445eebc106ea365c3efb3", "b28b1cde320043b896ed73e5af2390b7"},
    {JournalOperation::kConverge, "d103bd70e11e42b99bdf72eef04032fa", "15b33cce3d8742c1b45a19e8aad90cc3"},
    {JournalOperation::kCredentialUpdate, "21cf6fd681d60e478b40389436505f12", "51fb09c6ebfe6b118dfedbc2d60acf8c"},
    {JournalOperation::kCredentialRollback, "56c8c5e0259325ea88ee75dd1806b598", "07c704f735954631b7c66b01f7103b76"},
    {JournalOperation::kRestart, "a9ef80cf98bd4e1b94a6c807716e7ac6", "708a7b9b8d354c01b872da4fc5198048"},
    {JournalOperation::kUnlink, "ad8793063f2645719e4b56c392f612e5", "a997047041f44e50bbf5eabbf8475eda"},
    {JournalOperation::kRemove, "1ad43014eaf74e5dbe283db3eb96097b", "bd3a68cd3c714b1996c7e2682b460aaa"},
    {JournalOperation::kRecover, "47f379df1df84f3287101522d2807274", "0171acf017694a36a8942777968f521c"},
}};

// One field in the native protocol, "KEY=value" and a line break. Every
// value here is one line: the actor and its label are cleaned of control
// characters, the rest are fixed names, codes and numbers.
void AddField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  out += value;
  out += '\n';
}

}  // namespace

std::string_view SystemJournalMessageId(JournalOperation operation, bool ok) {
  for (const MessageIds& ids : kMessageIds) {
    if (ids.operation == operation) return ok ? ids.ok : ids.failed;
  }
  return {};
}

// The outcome is taken from the entry's raw result, so an empty or malformed one counts as failed
// and is shown as the unknown code. An entry by alice reads "VARO Node install: ok (by alice, 5120
// ms)".
std::string SystemJournalDatagram(const OperationEntry& entry) {
  const bool ok = entry.result == "ok";
  const std::string_view operation = JournalOperationName(entry.operation);
  const std::string result = IsOperationResult(entry.result) ? entry.result : std::string(kErrUnknown);
  const std::string actor = CleanActorLabel(entry.actor);
  const std::string label = CleanActorLabel(entry.actorLabel);
  // With a label this gives "alice (ansible bob)".
  std::string by = label.empty() ? actor : fmt::format("{} ({})", actor, label);
  std::string out;
  AddField(out, "MESSAGE",
           fmt::format("VARO Node {}: {} (by {}, {} ms)", operation, ok ? "ok" : "failed with " + result, by,
                       entry.duration.count()));
  AddField(out, "MESSAGE_ID", SystemJournalMessageId(entry.operation, ok));
  // Syslog levels: 6 is informational, 3 is an error.
  AddField(out, "PRIORITY", ok ? "6" : "3");
  AddField(out, "SYSLOG_IDENTIFIER", "varo-node-activator");
  AddField(out, "VARO_OPERATION", operation);
  AddField(out, "VARO_RESULT", result);
  AddField(out, "VARO_ACTOR", actor);
  if (!label.empty()) AddField(out, "VARO_ACTOR_LABEL", label);
  // Only what the file journal would keep: 16 hex digits.
  if (IsCredentialFingerprint(entry.credentialFingerprintBefore)) {
    AddField(out, "VARO_CREDENTIAL_FINGERPRINT_BEFORE", entry.credentialFingerprintBefore);
  }
  if (IsCredentialFingerprint(entry.credentialFingerprintAfter)) {
    AddField(out, "VARO_CREDENTIAL_FINGERPRINT_AFTER", entry.credentialFingerprintAfter);
  }
  AddField(out, "VARO_DURATION_MS", std::to_string(std::max<std::int64_t>(entry.duration.count(), 0)));
  return out;
}

Error SendToSystemJournal(const OperationEntry& entry, const std::string& socketPath) {
  sockaddr_un addr{};
  // The test is >= so that one byte stays free for the terminator: where sun_path has 108 bytes,
  // the longest path is 107.
  if (socketPath.size() >= sizeof(addr.sun_path)) {
    return CodedError("E1003", "send to " + socketPath + ": socket path too long");
  }
  addr.sun_family = AF_UNIX;
  // No terminator is copied; addr was zeroed above, so one already follows the path.
  std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
  // Non-blocking, so a journal that has stopped reading gives an error instead of holding up the
  // operation.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return CodedError("E1003", SystemError("socket", socketPath, errno).message());
  const std::string datagram = SystemJournalDatagram(entry);
  ssize_t n;
  do {
    // A datagram goes out whole or not at all, so only an interrupted call is repeated and no
    // remainder needs sending.
    n = ::sendto(fd, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr),
                 sizeof(addr));
  } while (n < 0 && errno == EINTR);
  // Saved because close may change errno before it is examined.
  int e = errno;
  ::close(fd);
  if (n >= 0) return {};
  // No journal here: nothing to do.
  if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) return {};
  return CodedError("E1003", SystemError("send to", socketPath, e).message());
}

}  // namespace varo
