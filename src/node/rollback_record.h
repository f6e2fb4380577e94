// The credential update's rollback record: the old credential files, kept on
// disk from before the update changes anything until it has ended (applied
// or rolled back). A record found at a later start means the update was cut
// off (power cut, SIGKILL): the old files go back from it.
//
// The record is one JSON file, written durably (mode 0600) in a folder only
// root may enter (0700). It is read without following symbolic links, only
// when it and its folder belong to this user and nobody else may write them,
// within a size bound, and only restores the three credential files of the
// current install layout: anything else is refused and restores nothing.
#pragma once

#include <optional>

#include "core/error.h"
#include "node/types.h"

namespace varo {

Error SaveRollbackRecord(const CredentialSnapshot& snapshot);
// A missing record is success.
Error RemoveRollbackRecord();
// The snapshot in the record; nothing when there is no record; an error
// naming why a record present was refused.
Result<std::optional<CredentialSnapshot>> LoadRollbackRecord();

}  // namespace varo
