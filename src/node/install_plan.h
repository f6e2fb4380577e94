// What an operation would change on this host, decided before it runs: the
// automated install and the credential update change nothing when the node
// already is as they would leave it, and a dry run reports the same
// decision without acting on it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/install_layout.h"
#include "core/models.h"
#include "kit/kit_verify.h"
#include "node/action.h"

namespace varo {

struct NodeEnv;

struct InstallRequest;

// What an install with `request` at env.layout would change, in the order
// the install does it (on a node installed here with another credential:
// the credential update's steps first); empty when the node is installed here with that very credential (same kind, same bytes), its
// Compose file, .env and images are in place, every container runs (when
// `autoStart`) and no install error is recorded. With request.verifiedKit
// the images step loads the kit, needed unless each of its images is in
// place with the kit's ID. Reads files and asks Docker; changes nothing.
std::vector<Action> InstallChanges(NodeEnv& env, const Context& ctx, const InstallRequest& request);

// The kit an install with `request` at `layout` takes its images from
// (request.kitPath, else one staged in the root), verified as the install
// verifies it; null when there is none. Only reads. Errors: the kit's
// refusal codes (E3020-E3026).
Result<std::shared_ptr<const VerifiedKit>> VerifyRequestedKit(const InstallLayout& layout,
                                                              const InstallRequest& request);

// The credential step alone of an install on a node installed here: the
// credential.replace action when the node holds another credential (other
// bytes, or the other kind), nothing otherwise or when the node is not
// installed at this location.
std::optional<Action> CredentialChange(NodeEnv& env, const AuthMethod& method, const std::string& credential);

// What switching the installed node to the credential `credential` (its
// bytes) would change: empty when that very credential (same kind, same
// bytes) is installed and the node is connected with it.
std::vector<Action> CredentialUpdateChanges(NodeEnv& env, const AuthMethod& method, const std::string& credential);

// True when every image the node's Compose file names (with its .env) is
// already in the engine's store, so an install needs neither the registry
// nor an archive. False when the Compose file is missing or Docker cannot
// tell.
bool NodeImagesPresent(NodeEnv& env, const Context& ctx);

}  // namespace varo
