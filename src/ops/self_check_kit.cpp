// -check's look at the offline install kit staged in the install root.
#include <fmt/format.h>

#include "core/file_util.h"
#include "node/staged_kit.h"
#include "ops/run_result.h"
#include "ops/self_check.h"
#include "tui/safe_text.h"

namespace varo {

// A kit takes precedence: the plain archive is looked at only when no kit is found, so a host with
// both gets the finding for the kit.
std::optional<CheckResult> CheckStagedKit(const InstallLayout& layout) {
  const std::string id = "node.kit";
  const std::string name = "Install kit";
  auto path = FindInstallKit(layout, "");
  if (!path) {
    // Nothing staged is no problem, as an install can use the registry; nullopt lets the caller
    // leave the line out.
    if (!IsRegularFile(layout.ImagesTarballPath)) return std::nullopt;
    return CheckResult{CheckLevel::kWarn, id, name,
                       fmt::format("staged archive {} is unverified: it carries no signature or digests",
                                   tui::SafeLine(layout.ImagesTarballPath)),
                       fmt::format("For a verified offline install stage a kit made with -make-kit as {}",
                                   tui::SafeLine(StagedKitPath(layout)))};
  }
  auto kit = VerifyInstallKit(*path, false);
  if (kit.ok()) {
    std::vector<std::string> lines = KitReportLines(*kit);
    // The report lines draw on the kit's contents, so each is made printable before it is stored.
    for (auto& line : lines) line = tui::SafeLine(line);
    return CheckResult{CheckLevel::kOk,
                       id,
                       name,
                       fmt::format("{} verified ({}, {} images)", tui::SafeLine(*path),
                                   kit->signerKeyId.empty() ? std::string("unsigned")
                                                            : "signed by key " + kit->signerKeyId,
                                   kit->manifest.images.size()),
                       "",
                       std::move(lines)};
  }
  const std::string why = tui::SafeLine(kit.error().message());
  // The code is taken from the original message, not from the cleaned copy in `why`, so the choice
  // of remedy does not depend on how SafeLine changes text.
  const std::string code = ErrorCodeOf(kit.error().message());
  // Only the install file can allow an unsigned kit; -check does not know
  // which one the install will be given.
  if (code == "E3023") {
    return CheckResult{CheckLevel::kWarn, id, name, why,
                       "Stage a signed kit, or name it in the install file with \"AllowUnsignedKit\": true"};
  }
  // E3024 and E3025 advise copying the same kit again. Any other code, including none, advises a
  // different kit, since another copy of this one would be refused again.
  return CheckResult{CheckLevel::kFail, id, name, why,
                     code == "E3024" || code == "E3025" ? "Copy the kit again, or delete it to use the registry"
                                                        : "Replace the kit with one made for this host, or delete it"};
}

}  // namespace varo
