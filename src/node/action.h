// One step an operation takes (or, in a dry run, would take): a stable id
// that programs read and that stays the same across versions, and the text
// a person reads. The text may change; the id does not.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace varo {

struct Action {
  std::string id;
  std::string text;

  bool operator==(const Action&) const = default;
};

// The step with the stable id `id` (one of those below) and its text.
inline Action Act(std::string_view id, std::string text) { return Action{std::string(id), std::move(text)}; }

namespace action {
// A credential update cut off earlier (power cut, SIGKILL) rolled back.
inline constexpr std::string_view kRecoveryRollback = "recovery.rollback";
// The node installed at a location where it was not.
inline constexpr std::string_view kNodeInstall = "node.install";
// The installed credential replaced (other bytes, or the other kind).
inline constexpr std::string_view kCredentialReplace = "credential.replace";
// A credential the node did not connect with taken back.
inline constexpr std::string_view kCredentialRollback = "credential.rollback";
// An install cut off between its credential and its record completed.
inline constexpr std::string_view kInstallFinish = "install.finish";
inline constexpr std::string_view kComposeWrite = "compose.write";
inline constexpr std::string_view kEnvWrite = "env.write";
inline constexpr std::string_view kImagesLoad = "images.load";
inline constexpr std::string_view kImagesPull = "images.pull";
inline constexpr std::string_view kServicesStart = "services.start";
inline constexpr std::string_view kServicesRestart = "services.restart";
inline constexpr std::string_view kInstallErrorClear = "install_error.clear";
// The node's containers and images removed.
inline constexpr std::string_view kNodeRemove = "node.remove";
// The node's files removed (its data kept).
inline constexpr std::string_view kFilesRemove = "files.remove";
// The node's data deleted (-purge).
inline constexpr std::string_view kDataRemove = "data.remove";
}  // namespace action

}  // namespace varo
