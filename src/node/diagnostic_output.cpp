#include "node/diagnostic_output.h"

#include "core/diagnostics.h"
#include "core/models.h"

namespace varo {

Writer debugWriter() {
  if (!IsDebugMode()) return [](std::string_view) {};
  return [](std::string_view text) { WriteDiagnostic(text); };
}

void warnf(std::string_view text) { WriteDiagnostic(text); }

}  // namespace varo
