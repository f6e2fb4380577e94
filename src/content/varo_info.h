// The information content shown by the information screen and the install
// wizard, read from the compiled-in YAML document.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace varo {

struct Section {
  std::string Name;
  std::string BulletChar;
  std::vector<std::string> Items;
  std::string Content;
};

struct WhatIsVAROInfo {
  std::string Title;
  std::string Description;
  std::vector<Section> Sections;
  std::string FooterNote;
};

struct VaroInfo {
  std::string VaroNodeVersion;
  std::string VaroLicenseAgreement;
  std::string PublicSiteURL;
  WhatIsVAROInfo WhatIsVARO;
  std::vector<Section> VaroHeader;
};

// Reads the compiled-in information document, sets the licence text and the
// node version derived from the compiled-in Compose template.
Result<VaroInfo> LoadVaroInfo();

// The same from given documents: `info_yaml` is parsed ("failed to parse
// varo-info.yml: ..." when it is not a valid document), `license` always
// becomes VaroLicenseAgreement, and the nodekeeper version of
// `compose_template`, when it has one, becomes VaroNodeVersion.
Result<VaroInfo> LoadVaroInfoFrom(std::string_view info_yaml, std::string_view license,
                                  std::string_view compose_template);

}  // namespace varo
