// The install: checks the host, lays out the install root, puts the
// credential and the payload in place, gets the images (an offline kit, a
// staged archive, else the registry) and starts the node.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/context.h"
#include "core/error.h"
#include "core/models.h"
#include "kit/kit_verify.h"
#include "node/node_env.h"

namespace varo {

struct InstallRequest {
  AuthMethod method;
  // The credential's bytes, read once and checked by the caller; when
  // unset, the install copies `credentialFile`.
  std::optional<std::string> credential;
  std::string credentialFile;  // where the credential came from (recorded)
  // The file a configuration named for the other kind of credential, when
  // it named one: recorded beside credentialFile, never read.
  std::string otherCredentialFile;
  std::string deviceModel;
  bool autoStart = false;
  // The install root (normal form); empty: the layout's current root.
  std::string installLocation;
  // The offline kit to take the images from (the install file's "Kit");
  // empty: a kit staged in the install root, when one is.
  std::string kitPath;
  bool allowUnsignedKit = false;
  // The kit as the caller already verified it, so it is not read twice;
  // unset: the install verifies the kit it finds.
  std::shared_ptr<const VerifiedKit> verifiedKit;
  // The caller already ran CheckInstallTarget and CheckNodeFilesInTheWay
  // for this run (under its lock, so that a refused root is left as it
  // is): the install does not repeat them. Its one deliberate second look,
  // after creating the directories, always runs.
  bool targetChecked = false;
};

// The checks of an install root before anything is written there: it can
// be named in the Compose file's bind mounts, and nobody but root can change
// it or a folder above it (E3013).
Error CheckInstallTarget(const InstallLayout& layout);

// The progress fractions at which the kit's verification starts and at
// which its images are in (the load creeps between them): both come
// before the install's first change to the host at 0.05.
inline constexpr double kKitVerifyStage = 0.02;
inline constexpr double kKitLoadedStage = 0.045;

// Installs the node at request.installLocation; `env.layout` is moved
// there first. On failure the error is recorded (.last_install_error)
// unless the preflight failed or the kit was refused: a kit is verified,
// and its images loaded, before anything is written to the host, and a
// failed load leaves Docker's images as they were.
Error InstallNode(NodeEnv& env, const Context& ctx, const InstallRequest& request, const Progress& progress = {});

// The node's Compose file and .env written from the templates.
Error CreateDockerComposeFile(const NodeEnv& env);
Error WriteDockerEnvFile(const NodeEnv& env);

// True when an image archive is staged in the install root.
bool HasStagedImages(const NodeEnv& env);

}  // namespace varo
