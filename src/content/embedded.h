// The documents and the payload tree compiled into the program. The bytes are
// embedded by the build (assets/) and never read from disk at run time.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace varo::content {

// One file of the payload tree; `path` is relative to the tree's root
// ("rootfs/etc/skel/Desktop/varo-node.desktop").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// The Compose file written as ComposeFilePath, byte for byte.
std::string_view ComposeTemplate();
// The end-user licence agreement, plain text.
std::string_view LicenseAgreement();
// The public master key: an encrypted master key file, the same bytes the
// payload installs as /masterKey.bin.
std::string_view PublicMasterKey();
// The content of the .env file written beside the Compose file.
std::string_view EnvFileContent();
// Every file of the payload tree, in no particular order.
std::span<const EmbeddedFile> RootFSFiles();

}  // namespace varo::content
