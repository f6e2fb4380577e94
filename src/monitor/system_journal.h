// Operations journal entries in the systemd journal, through its native
// socket: one datagram of KEY=value fields, no library needed. Where no
// journal listens (no socket), nothing is sent and that is no error.
//
// Each operation has two fixed MESSAGE_IDs, one for success and one for
// failure, so `journalctl MESSAGE_ID=...` finds every such run:
//
//   operation            ok                                failed
//   install              07d53be9dd2445eebc106ea365c3efb3  b28b1cde320043b896ed73e5af2390b7
//   converge             d103bd70e11e42b99bdf72eef04032fa  15b33cce3d8742c1b45a19e8aad90cc3
//   credential_update    213c069cb1d94b1692a480d7e2bc2ceb  519db320808841a0a4a0ca4243a249c1
//   credential_rollback  56e40ba609a74211930e0586ab377cb2  076eb8b198ef41cdaabaf02b43cefc88
//   restart              a9ef80cf98bd4e1b94a6c807716e7ac6  708a7b9b8d354c01b872da4fc5198048
//   unlink               ad8793063f2645719e4b56c392f612e5  a997047041f44e50bbf5eabbf8475eda
//   remove               1ad43014eaf74e5dbe283db3eb96097b  bd3a68cd3c714b1996c7e2682b460aaa
//   recover              47f379df1df84f3287101522d2807274  0171acf017694a36a8942777968f521c
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "monitor/operations_journal.h"

namespace varo {

inline constexpr std::string_view kSystemJournalSocket = "/run/systemd/journal/socket";

// The MESSAGE_ID of an operation's success (`ok`) or failure.
std::string_view SystemJournalMessageId(JournalOperation operation, bool ok);

// The datagram for an entry: MESSAGE, MESSAGE_ID, PRIORITY (6 on success,
// 3 on failure), SYSLOG_IDENTIFIER=varo-node-activator, VARO_OPERATION,
// VARO_RESULT, VARO_ACTOR, VARO_ACTOR_LABEL (when given),
// VARO_CREDENTIAL_FINGERPRINT_BEFORE/_AFTER (when known) and
// VARO_DURATION_MS, one "KEY=value" line each.
std::string SystemJournalDatagram(const OperationEntry& entry);

// Sends the entry's datagram without blocking. A missing socket, or one no
// journal listens on, is success; a full journal queue drops the entry
// (an error the caller may ignore, as the file journal has it).
Error SendToSystemJournal(const OperationEntry& entry,
                          const std::string& socketPath = std::string(kSystemJournalSocket));

}  // namespace varo
