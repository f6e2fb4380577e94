// -make-kit: on a machine with Docker, writes the offline install kit of
// the node's images as an install here would name them, pulling only those
// the engine does not have. It changes nothing of an installed node.
#pragma once

#include <string>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "kit/manifest.h"
#include "node/node_env.h"

namespace varo {

struct MakeKitRequest {
  std::string output;      // the kit file to write
  std::string signKey;     // PEM Ed25519 private key; empty: an unsigned kit
  std::string debPackage;  // optional .deb of this program to carry along
  bool json = false;       // one JSON object on standard output instead of the line
};

// The node's images as an install at env.layout would name them: the
// compiled-in Compose template with the install root's .env (else the
// template's), the environment first. Asks Compose only when the names use
// forms that need it and the node's Compose file is in place.
Result<std::vector<std::string>> NodeImageNames(NodeEnv& env, const Context& ctx);

// One image of a kit being made, and whether it had to be pulled.
struct MadeKitImage {
  KitImage image;
  bool pulled = false;
};

// Writes the kit. Coded errors: E3029 for a signing key that cannot be
// used (checked before any image is pulled), E3028 for everything else.
// `images` receives each image as it was resolved, also on failure.
Result<KitManifest> MakeKit(NodeEnv& env, const Context& ctx, const MakeKitRequest& request,
                            std::vector<MadeKitImage>& images);

// MakeKit with its outcome printed: one summary line (or one JSON object),
// an "Error: ..." line on standard error on failure. Exit status 0 or 1.
// `ctx` ends the pulls and the save (a signal), and the temporary file goes.
int RunMakeKitCommand(NodeEnv& env, const Context& ctx, const MakeKitRequest& request);

}  // namespace varo
