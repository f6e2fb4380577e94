// Recording one changing operation where an operator looks for it: a line
// in the operations journal and an entry in the systemd journal.
#pragma once

#include <string>

#include "core/error.h"
#include "monitor/operations_journal.h"
#include "monitor/system_journal.h"

namespace varo {

// Appends the entry to the journal file and sends it to the systemd
// journal (skipped where none listens). Both are tried whatever the other
// did; the error is the file's, else the systemd journal's, for the caller
// to report as a warning: an operation's own result never depends on it.
Error RecordOperation(const OperationEntry& entry, const JournalFile& file = {},
                      const std::string& socketPath = std::string(kSystemJournalSocket));

}  // namespace varo
