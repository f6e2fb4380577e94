/*
 * Turns the outcome of the manager's rollback into one text, both printed and returned; a failed
 * rollback comes back the same way, so the caller can tell it from success only by the wording.
 */
#include "app/update_recovery.h"

#include <cstdio>

#include "node/manager.h"

namespace varo {

std::string RecoverInterruptedUpdate() {
  auto manager = NewVAROManager();
  manager->SetProgressCallback([](const std::string&) {});
  auto recovered = manager->RecoverInterruptedCredentialUpdate();
  std::string text;
  if (!recovered.ok()) {
    text = recovered.error().message();
  } else if (*recovered) {
    text = "A credential update was interrupted: the previous credentials have been restored and the services "
           "started again.";
  }
  if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
  return text;
}

}  // namespace varo
