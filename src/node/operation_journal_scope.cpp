#include "node/operation_journal_scope.h"

#include <utility>

#include "core/error_catalog.h"
#include "monitor/operation_record.h"
#include "node/credential_in_use.h"
#include "node/diagnostic_output.h"

namespace varo {

OperationJournalScope::OperationJournalScope(const InstallLayout& layout, JournalOperation operation,
                                             std::string_view actorLabel, JournalFile file, std::string socketPath)
    : layout_(layout), file_(std::move(file)), socketPath_(std::move(socketPath)) {
  entry_.time = std::chrono::system_clock::now();
  entry_.operation = operation;
  entry_.actor = OperationActor();
  entry_.actorLabel = CleanActorLabel(actorLabel);
  entry_.credentialFingerprintBefore = InstalledCredentialFingerprint(layout_);
  started_ = std::chrono::steady_clock::now();
}

OperationJournalScope::~OperationJournalScope() {
  if (!finished_) Finish(CodedError("E9005", "the operation ended without a result"));
}

void OperationJournalScope::FinishOrWarn(const Error& result) {
  if (Error err = Finish(result)) warnf("Warning: " + err.message());
}

Error OperationJournalScope::Finish(const Error& result) {
  if (finished_) return {};
  finished_ = true;
  entry_.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_);
  entry_.result = OperationResult(result);
  entry_.credentialFingerprintAfter = InstalledCredentialFingerprint(env_ ? env_->layout : layout_);
  Error recorded = RecordOperation(entry_, file_, socketPath_);
  if (entry_.operation != JournalOperation::kCredentialUpdate ||
      (entry_.result != "E5005" && entry_.result != "E5006")) {
    return recorded;
  }
  OperationEntry rollback = entry_;
  rollback.operation = JournalOperation::kCredentialRollback;
  rollback.time = entry_.time + entry_.duration;
  rollback.duration = std::chrono::milliseconds(0);
  rollback.result = entry_.result == "E5005" ? "ok" : entry_.result;
  rollback.credentialFingerprintBefore = incoming_;
  Error rolledBack = RecordOperation(rollback, file_, socketPath_);
  return recorded ? recorded : rolledBack;
}

}  // namespace varo
