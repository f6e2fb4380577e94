// The information content shown by the information screen and the install
// wizard. The build compiles it from a YAML document (tools/assetgen).
#pragma once

#include <string>
#include <vector>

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

// The compiled-in information document with the licence text; the node
// version is the one of the compiled-in Compose template. Each call returns a
// fresh copy.
VaroInfo LoadVaroInfo();

}  // namespace varo
