/*
 * Completes the compiled information record with the licence text, copied from the embedded
 * assets.
 */
#include "content/varo_info.h"

#include "content/compiled_info.h"
#include "content/embedded.h"

namespace varo {

VaroInfo LoadVaroInfo() {
  VaroInfo info = content::CompiledVaroInfo();
  info.VaroLicenseAgreement = std::string(content::LicenseAgreement());
  return info;
}

}  // namespace varo
