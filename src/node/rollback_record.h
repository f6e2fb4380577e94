// The credential update's rollback record: the old credential files, kept on
// disk from before the update changes anything until it has ended (applied
// or rolled back). A record found at a later start means the update was cut
// off (power cut, SIGKILL): the old files go back from it.
//
// The record is one JSON file, written durably (mode 0600) in a folder only
// root may enter (0700). It is read without following symbolic links, only
// when it and its folder belong to this user and nobody else may write them,
// within a size bound, and only restores the three credential files of the
// install layout given: anything else is refused and restores nothing.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/install_layout.h"
#include "node/types.h"

namespace varo {

// The credential the update puts in place: one of the snapshot's files
// (its path) with its new bytes.
struct IncomingCredential {
  std::string path;
  std::string content;
};

Error SaveRollbackRecord(const InstallLayout& layout, const CredentialSnapshot& snapshot,
                         const std::optional<IncomingCredential>& incoming = std::nullopt);
// A missing record is success.
Error RemoveRollbackRecord(const InstallLayout& layout);
// The snapshot in the record; nothing when there is no record; an error
// naming why a record present was refused. `incoming`, when given, receives
// the credential the update was putting in place, when the record names it.
Result<std::optional<CredentialSnapshot>> LoadRollbackRecord(const InstallLayout& layout,
                                                             std::optional<IncomingCredential>* incoming = nullptr);
// True when a record is there (whole or not): a cut-off update waits to be
// rolled back. Reads nothing but the record's directory entry.
bool RollbackRecordPresent(const InstallLayout& layout);
// True when the credential file the record's update was writing holds
// neither its old bytes nor the update's new ones: a later install or
// update replaced it, and restoring the snapshot would undo that.
bool SupersededSince(const CredentialSnapshot& snapshot, const IncomingCredential& incoming);

}  // namespace varo
