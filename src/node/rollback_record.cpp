#include "node/rollback_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "core/base64.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "device/credential_file.h"
#include "proc/fd.h"

namespace varo {
namespace {

constexpr int kRecordVersion = 1;
// Four credential files of at most kMaxCredentialFileSize (the three kept
// and the incoming one), Base64-encoded.
constexpr std::size_t kMaxRecordBytes = 58u << 20;

// The files a record may restore, in snapshot order.
std::vector<std::string> CredentialPaths(const InstallLayout& p) {
  return {p.AuthInfoPath, p.MasterKeyPath, p.InstallationMetadataPath};
}

using proc::UniqueFd;

// Only this user may have made it and nobody else may change it.
Error CheckOwned(const struct stat& st, const std::string& path, mode_t forbidden) {
  if (st.st_uid != ::geteuid()) return Error(path + ": not owned by this user");
  if ((st.st_mode & forbidden) != 0) return Error(path + ": open to other users");
  return Error();
}

Result<std::string> ReadRecord(const std::string& path) {
  const std::string dir = DirName(path);
  UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dfd.get() < 0) return SystemError("open", dir, errno);
  struct stat st;
  if (::fstat(dfd.get(), &st) != 0) return SystemError("stat", dir, errno);
  if (Error e = CheckOwned(st, dir, 0077)) return e;
  UniqueFd fd(::openat(dfd.get(), BaseName(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return SystemError("open", path, errno);
  if (::fstat(fd.get(), &st) != 0) return SystemError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error("read " + path + ": not a regular file");
  if (Error e = CheckOwned(st, path, 0077)) return e;
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxRecordBytes) return Error("read " + path + ": file too large");
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", path, errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxRecordBytes) return Error("read " + path + ": file too large");
  }
  return out;
}

Result<CredentialSnapshot> ParseRecord(const InstallLayout& layout, std::string_view text,
                                       std::optional<IncomingCredential>* incoming) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  const OrderedJson& j = *doc;
  if (!j.is_object() || !j.contains("version") || j["version"] != kRecordVersion || !j.contains("files") ||
      !j["files"].is_array()) {
    return Error("not a rollback record of this version");
  }
  const std::vector<std::string> expected = CredentialPaths(layout);
  const OrderedJson& files = j["files"];
  if (files.size() != expected.size()) return Error("the record does not list the credential files");
  CredentialSnapshot snap;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const OrderedJson& f = files[i];
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || f["path"] != expected[i]) {
      return Error("the record names a file other than " + expected[i]);
    }
    if (!f.contains("existed") || !f["existed"].is_boolean() || !f.contains("mode") ||
        !f["mode"].is_number_unsigned() || f["mode"].get<std::uint64_t>() > 0777 || !f.contains("content") ||
        !f["content"].is_string()) {
      return Error("malformed entry for " + expected[i]);
    }
    auto content = Base64Decode(f["content"].get<std::string>());
    if (!content.ok() || content->size() > kMaxCredentialFileSize) {
      return Error("malformed content for " + expected[i]);
    }
    // Restored files are never made executable or writable by others.
    const auto mode = static_cast<mode_t>(f["mode"].get<std::uint64_t>() & 0644);
    snap.files.push_back(credentialFile{expected[i], std::move(*content), mode, f["existed"].get<bool>()});
  }
  if (incoming && j.contains("incoming")) {
    const OrderedJson& in = j["incoming"];
    if (!in.is_object() || !in.contains("path") || !in["path"].is_string() ||
        std::find(expected.begin(), expected.end(), in["path"].get<std::string>()) == expected.end() ||
        !in.contains("content") || !in["content"].is_string()) {
      return Error("malformed entry for the incoming credential");
    }
    auto content = Base64Decode(in["content"].get<std::string>());
    if (!content.ok() || content->size() > kMaxCredentialFileSize) {
      return Error("malformed content for the incoming credential");
    }
    *incoming = IncomingCredential{in["path"].get<std::string>(), std::move(*content)};
  }
  return snap;
}

}  // namespace

Error SaveRollbackRecord(const InstallLayout& layout, const CredentialSnapshot& snapshot,
                         const std::optional<IncomingCredential>& incoming) {
  OrderedJson files = OrderedJson::array();
  for (const credentialFile& f : snapshot.files) {
    files.push_back(OrderedJson{{"path", f.path},
                                {"existed", f.existed},
                                {"mode", static_cast<unsigned>(f.mode & 0777)},
                                {"content", Base64Encode(f.content)}});
  }
  OrderedJson record{{"version", kRecordVersion}, {"files", std::move(files)}};
  // What the update writes, so that a later start can tell a credential
  // installed after the update from the update's own.
  if (incoming)
    record["incoming"] = OrderedJson{{"path", incoming->path}, {"content", Base64Encode(incoming->content)}};
  const std::string text = record.dump();
  const std::string& path = layout.RollbackRecordPath;
  if (text.size() > kMaxRecordBytes) return Error("rollback record " + path + ": credentials too large");
  const std::string dir = DirName(path);
  if (Error e = MkdirAll(dir, 0700)) return e;
  if (::chmod(dir.c_str(), 0700) != 0) return SystemError("chmod", dir, errno);
  return WriteFileWithSync(path, text, 0600);
}

Error RemoveRollbackRecord(const InstallLayout& layout) {
  const std::string& path = layout.RollbackRecordPath;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SystemError("remove", path, errno);
  SyncDirectory(DirName(path));
  return Error();
}

Result<std::optional<CredentialSnapshot>> LoadRollbackRecord(const InstallLayout& layout,
                                                             std::optional<IncomingCredential>* incoming) {
  const std::string& path = layout.RollbackRecordPath;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return std::optional<CredentialSnapshot>();
  auto text = ReadRecord(path);
  if (!text.ok()) return text.error();
  auto snap = ParseRecord(layout, *text, incoming);
  if (!snap.ok()) return snap.error().Wrap("rollback record " + path);
  return std::optional<CredentialSnapshot>(std::move(*snap));
}

}  // namespace varo

namespace varo {

bool RollbackRecordPresent(const InstallLayout& layout) {
  struct stat st;
  return ::lstat(layout.RollbackRecordPath.c_str(), &st) == 0;
}

bool SupersededSince(const CredentialSnapshot& snapshot, const IncomingCredential& incoming) {
  auto now = ReadNodeFile(incoming.path, kMaxCredentialFileSize);
  // Gone or unreadable: nothing installed after the update is there to keep.
  if (!now.ok()) return false;
  if (*now == incoming.content) return false;
  for (const credentialFile& f : snapshot.files) {
    if (f.path == incoming.path) return !(f.existed && f.content == *now);
  }
  return false;
}

}  // namespace varo
