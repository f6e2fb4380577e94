// The operations journal: one JSON line for every operation that changed
// (or tried to change) the node, appended to a root-only file that is
// rotated at a bound, so an operator can tell who changed a node, when, and
// with which credential. An entry holds only the fields below: never a
// secret, never an error's free text.
//
//   {"time": "2027-01-03T12:57:08Z", "operation": "install", "actor": "alice",
//    "actor_label": "ansible bob, play rollout", "result": "ok",
//    "credential_fingerprint_before": null, "credential_fingerprint_after": "8f434346648f6b96",
//    "duration_ms": 5120}
//
// actor_label is there only when the caller gave one.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varo {

inline constexpr std::string_view kOperationsJournalPath = "/var/log/varo-node/operations.jsonl";
// The file is rotated before an entry would take it past this size; the one
// older file is `path` + ".1".
inline constexpr std::size_t kOperationsJournalLimit = std::size_t(1) << 20;

enum class JournalOperation {
  kInstall,
  kConverge,
  kCredentialUpdate,
  kCredentialRollback,
  kRestart,
  kUnlink,
  kRemove,
  kRecover,
};

// "install", "converge", "credential_update", "credential_rollback",
// "restart", "unlink", "remove", "recover".
std::string_view JournalOperationName(JournalOperation operation);
std::optional<JournalOperation> JournalOperationFromName(std::string_view name);

// "ok" or a catalogue-shaped code ("E3008").
bool IsOperationResult(std::string_view result);
// The result of an operation that ended with `error`: "ok" when it is
// empty, else the first code of its text ("[E5005] ..."), else E9001. The
// text itself never goes into the journal.
std::string OperationResult(const Error& error);
// 16 lowercase hex digits (CredentialFingerprint's shape).
bool IsCredentialFingerprint(std::string_view fingerprint);

struct OperationEntry {
  std::chrono::system_clock::time_point time;
  JournalOperation operation = JournalOperation::kInstall;
  std::string actor;                        // who ran it (OperationActor)
  std::string actorLabel;                   // what the caller adds (-actor NAME), may be empty
  std::string result;                       // OperationResult
  std::string credentialFingerprintBefore;  // 16 hex digits, "" when none
  std::string credentialFingerprintAfter;
  std::chrono::milliseconds duration{0};
};

// Who runs the program: SUDO_USER when set, else the name of the effective
// user (its number when it has no name).
std::string OperationActor();
// A caller's label as the journal keeps it: secrets masked (RedactSecrets),
// control characters dropped, at most 128 bytes.
std::string CleanActorLabel(std::string_view label);

// The entry's JSON line, with its line break. Fields that are not of their
// expected shape (a result that is no code, a fingerprint that is not 16
// hex digits) are written as "E9001" and null.
std::string OperationEntryLine(const OperationEntry& entry);
// One line read back; nothing when it is not an entry.
std::optional<OperationEntry> ParseOperationEntry(std::string_view line);

struct JournalFile {
  std::string path{kOperationsJournalPath};
  std::size_t limit = kOperationsJournalLimit;
};

// Appends the entry. The directory is created 0700 when missing and must
// not be a symbolic link; the file is 0600, opened without following a
// link and without blocking, and must be a regular file. Concurrent runs
// take turns by an flock on the directory, held across the rotation and the
// append, so a line is never split or lost to another run's rotation.
Error AppendOperation(const OperationEntry& entry, const JournalFile& file = {});

// The last `count` entries, oldest first, from the file and, when it holds
// fewer, the rotated one. Only the end of each file is read (bounded); a
// last line without its line break (an append cut off) and lines that are
// not entries are skipped. A missing file is no entry, not an error; a link
// or anything but a regular file is refused.
Result<std::vector<OperationEntry>> ReadLastOperations(std::size_t count,
                                                       const std::string& path = std::string(kOperationsJournalPath));

}  // namespace varo
