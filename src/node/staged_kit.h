// The offline install kit of an install: where it is, its verification
// against this build's trust, and loading its images into Docker so that a
// mismatch leaves the engine's image store as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/install_layout.h"
#include "kit/kit_verify.h"
#include "node/node_env.h"

namespace varo {

// The kit's file name when it is staged in the install root.
inline constexpr std::string_view kStagedKitName = "varo-kit.tar";

// Where a kit may be staged for `layout`: <root>/varo-kit.tar.
std::string StagedKitPath(const InstallLayout& layout);

// The kit an install uses: `namedKit` (the install file's "Kit") when not
// empty, whether or not anything is there (a named kit that is missing is
// the verification's error), else the staged path when anything stands
// there, a link included (never followed: verification refuses it). Nullopt:
// no kit, the install takes the staged archive or the registry.
std::optional<std::string> FindInstallKit(const InstallLayout& layout, const std::string& namedKit);

// VerifyKit against this build's trusted keys and this host's architecture.
// `allowUnsigned` is the install file's "AllowUnsignedKit".
Result<VerifiedKit> VerifyInstallKit(const std::string& path, bool allowUnsigned);

// What a verification found, one line each, for the dry run and -check:
// the kit, who signed it, what it is for, and every image with its ID.
std::vector<std::string> KitReportLines(const VerifiedKit& kit);

// Loads the verified kit's images archive: streamed out of the kit (hashed
// again on the way), through gunzip, into `docker load`, with the progress
// of an archive load. Then every image the manifest names must carry the
// manifest's ID and nothing else may have come in (E3027). On any failure
// once the load started, the images the load added are removed again and
// the manifest's names point where they pointed before. Errors: E3008 when
// the load itself fails, E3024 when the kit changed since it was verified,
// E3027 for an ID that differs. The progress bar runs from `from` to `to`
// of the whole operation.
Error LoadKitImages(NodeEnv& env, const Context& ctx, const VerifiedKit& kit, const Progress& progress = {},
                    double from = 0.25, double to = 0.85);

// Removes the kit after a successful install when it is the one staged in
// the install root; a kit the install file named stays where the operator
// put it. A failure to remove is only a warning.
void RemoveStagedKit(const InstallLayout& layout, const VerifiedKit& kit);

}  // namespace varo
