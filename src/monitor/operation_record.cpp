/*
 * Runs both writes in turn and holds their errors, so the first cannot prevent the second.
 */
#include "monitor/operation_record.h"

namespace varo {

Error RecordOperation(const OperationEntry& entry, const JournalFile& file, const std::string& socketPath) {
  Error written = AppendOperation(entry, file);
  Error sent = SendToSystemJournal(entry, socketPath);
  return written ? written : sent;
}

}  // namespace varo
