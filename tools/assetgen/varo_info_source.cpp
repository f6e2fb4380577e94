/*
 * Turns the YAML text into a VaroInfo in two stages: ParseVaroInfo fills the record from the
 * document, then LoadVaroInfoFrom lays the licence and the Compose version over it. The small
 * readers check a node's shape before using it and throw DecodeError on a misfit. ParseVaroInfo
 * catches that and the YAML library's own exceptions, so both leave as an Error with the same
 * prefix.
 */
#include "varo_info_source.h"

#include <yaml-cpp/yaml.h>

#include "compose_source.h"

namespace varo {

namespace {

// A document that does not fit the record is a parse error, as a missing key
// is not: missing keys leave their fields empty.
struct DecodeError {
  std::string what;
};

// An unquoted number or boolean is a scalar too and comes back as written: 1.10 gives "1.10".
std::string Text(const YAML::Node& node, const char* key) {
  const YAML::Node v = node[key];
  if (!v.IsDefined() || v.IsNull()) return {};
  if (!v.IsScalar()) throw DecodeError{std::string("field ") + key + " is not a text"};
  return v.as<std::string>();
}

// The list under `key`; an empty node when the key is missing or null.
YAML::Node List(const YAML::Node& node, const char* key) {
  const YAML::Node v = node[key];
  // This empty node is null, not a sequence, so callers test IsSequence() before they loop.
  if (!v.IsDefined() || v.IsNull()) return YAML::Node();
  if (!v.IsSequence()) throw DecodeError{std::string("field ") + key + " is not a list"};
  return v;
}

// Looking up a text key in a YAML list finds nothing, so without this check a list would pass as a
// mapping whose keys are all missing.
void RequireMap(const YAML::Node& node, const char* what) {
  if (!node.IsMap()) throw DecodeError{std::string(what) + " is not a mapping"};
}

std::vector<Section> Sections(const YAML::Node& node, const char* key) {
  std::vector<Section> out;
  const YAML::Node list = List(node, key);
  if (!list.IsSequence()) return out;
  for (const YAML::Node& item : list) {
    RequireMap(item, "section");
    Section s;
    s.Name = Text(item, "name");
    s.BulletChar = Text(item, "bullet_char");
    s.Content = Text(item, "content");
    const YAML::Node items = List(item, "items");
    if (items.IsSequence()) {
      for (const YAML::Node& text : items) {
        if (!text.IsScalar()) throw DecodeError{"field items holds a value that is not a text"};
        s.Items.push_back(text.as<std::string>());
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

Result<VaroInfo> ParseVaroInfo(std::string_view info_yaml) {
  VaroInfo info;
  try {
    const YAML::Node doc = YAML::Load(std::string(info_yaml));
    // An empty document, or one with only comments, loads as null and gives an empty record, not
    // an error.
    if (!doc.IsDefined() || doc.IsNull()) return info;
    RequireMap(doc, "document");
    info.VaroNodeVersion = Text(doc, "varo_node_version");
    info.VaroLicenseAgreement = Text(doc, "varo_license_agreement");
    info.PublicSiteURL = Text(doc, "public_site_url");
    info.VaroHeader = Sections(doc, "varo_header");
    const YAML::Node what = doc["what_is_varo"];
    if (what.IsDefined() && !what.IsNull()) {
      RequireMap(what, "field what_is_varo");
      info.WhatIsVARO.Title = Text(what, "title");
      info.WhatIsVARO.Description = Text(what, "description");
      info.WhatIsVARO.Sections = Sections(what, "sections");
      info.WhatIsVARO.FooterNote = Text(what, "footer_note");
    }
  } catch (const YAML::Exception& e) {
    return Error(std::string("failed to parse varo-info.yml: ") + e.what());
  } catch (const DecodeError& e) {
    return Error("failed to parse varo-info.yml: " + e.what);
  }
  return info;
}

}  // namespace

Result<VaroInfo> LoadVaroInfoFrom(std::string_view info_yaml, std::string_view license,
                                  std::string_view compose_template) {
  Result<VaroInfo> info = ParseVaroInfo(info_yaml);
  if (!info) return info;
  // Replaces the document's own text even when `license` is empty; a varo_license_agreement that
  // is not a text has already failed the parse.
  info->VaroLicenseAgreement = std::string(license);
  // An image without a tag gives an empty version, and the document's varo_node_version then
  // stays.
  if (std::string version = extractNodekeeperVersion(compose_template); !version.empty()) {
    info->VaroNodeVersion = std::move(version);
  }
  return info;
}

}  // namespace varo
