#include "device/credential_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/json_util.h"
#include "device/credential_crypto.h"
#include "device/crypto_library.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "varo/build_config.h"

namespace varo {

namespace {

// Each file kind words the shared shape checks its own way.
struct CipherFileTexts {
  const char* readFailed;
  const char* tooShort;
  const char* notBlocks;
};

constexpr CipherFileTexts kMasterKeyTexts = {"failed to read credential file", "invalid encrypted credential data",
                                             "ciphertext is not a multiple of the block size"};
constexpr CipherFileTexts kAuthInfoTexts = {": failed to read credential file", ": invalid credential data",
                                            ": ciphertext is not a multiple of the block size"};

// Splits an encrypted file's bytes into its IV and ciphertext after the
// shape checks both kinds share.
Result<std::pair<std::string, std::string>> SplitCipher(std::string_view data, const CipherFileTexts& texts) {
  if (data.size() <= kCredentialBlockSize) return Error(texts.tooShort);
  std::string cipher(data.substr(kCredentialBlockSize));
  if (cipher.size() % kCredentialBlockSize != 0) return Error(texts.notBlocks);
  return std::make_pair(std::string(data.substr(0, kCredentialBlockSize)), std::move(cipher));
}

// The part of the path's last element from its last "." on, lower-cased.
std::string Extension(const std::string& path) {
  const std::string base = BaseName(path);
  const auto dot = base.find_last_of('.');
  return dot == std::string::npos ? std::string() : AsciiLower(base.substr(dot));
}

Error ExtensionError(const std::string& ext) { return CodedError("E1010", ext); }

// A path with a NUL byte would name a shorter path than the one given (the
// system sees only what comes before the NUL): such a file is not found.
Error NulPathError(const std::string& path) {
  return CodedError("E1001", "stat " + QuoteText(path) + ": path contains a NUL byte");
}

bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error CopyBytes(int from, const std::string& fromPath, int to, const std::string& toPath) {
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SystemError("read", fromPath, errno);
    }
    if (n == 0) return Error();
    for (ssize_t off = 0; off < n;) {
      ssize_t w = ::write(to, buf + off, static_cast<std::size_t>(n - off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return SystemError("write", toPath, errno);
      }
      off += w;
    }
  }
}

}  // namespace

std::string GetDevicSS() { return GetenvDefault("DEVICE_SS", build::kDefaultDeviceSS); }

std::string GetDeviceSerialNumber() { return GetenvDefault("DEVICE_SN", build::kDefaultDeviceSN); }

Result<std::string> DecryptDataStr(std::string_view data, const std::string& passphrase) {
  auto file = SplitCipher(data, kMasterKeyTexts);
  if (!file) return file.error();
  auto key = PassphraseKey(passphrase);
  if (!key) return key.error().Wrap("failed to create cipher");
  auto plain = AesCbcDecrypt(*key, file->first, file->second);
  if (!plain) return plain.error().Wrap("failed to create cipher");
  // Padding is trusted as it stands: 1..16 drops that many bytes unchecked,
  // anything else leaves the text whole.
  const auto n = static_cast<unsigned char>(plain->back());
  if (n >= 1 && n <= kCredentialBlockSize) plain->resize(plain->size() - n);
  return plain;
}

Result<std::string> DecryptDataSN(std::string_view data, const std::string& secret, const SystemSources& sources) {
  auto file = SplitCipher(data, kAuthInfoTexts);
  if (!file) return file.error();
  auto key = DeviceKey(GetDeviceUID(sources), secret, ReadDeviceModel(sources));
  if (!key) return key.error().Wrap(": failed to create decode context");
  auto plain = AesCbcDecrypt(*key, file->first, file->second);
  if (!plain) return plain.error().Wrap(": failed to create decode context");
  const auto n = static_cast<unsigned char>(plain->back());
  if (n == 0 || n > kCredentialBlockSize) {
    return Error("\n due to mismatched registered VARO Node information (e.g., Device Id or Hardware Model Name)");
  }
  for (std::size_t i = plain->size() - n; i < plain->size(); ++i) {
    if (static_cast<unsigned char>((*plain)[i]) != n) return Error(": invalid padding: decryption failed");
  }
  plain->resize(plain->size() - n);
  return plain;
}

Result<std::string> DecryptAndReadDataStr(const std::string& path, const std::string& passphrase) {
  auto data = ReadFile(path, kMaxCredentialFileSize);
  if (!data) return data.error().Wrap(kMasterKeyTexts.readFailed);
  return DecryptDataStr(*data, passphrase);
}

Result<std::string> DecryptAndReadDataSN(const std::string& path, const std::string& secret,
                                         const SystemSources& sources) {
  auto data = ReadFile(path, kMaxCredentialFileSize);
  if (!data) return data.error().Wrap(kAuthInfoTexts.readFailed);
  return DecryptDataSN(*data, secret, sources);
}

Error ValidateAuthFile(const std::string& path, const AuthMethod& method, const SystemSources& sources,
                       CryptoLibraryLoader crypto) {
  if (HasNul(path)) return NulPathError(path);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return CodedError("E1001", SystemError("stat", path, errno).message());
  if (st.st_size == 0) return CodedError("E1007");
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxCredentialFileSize) return CodedError("E1008");
  // Read without blocking: a FIFO put at the path after the look above
  // cannot hold the check.
  auto data = ReadRegularFile(path, kMaxCredentialFileSize);
  if (!data) {
    const bool authInfo = method == AuthMethod::kAuthInfoFile;
    if (Extension(path) != ".bin" && (authInfo || method == AuthMethod::kAutoProvision)) {
      return ExtensionError(Extension(path));
    }
    return CodedError("E1011",
                      data.error().Wrap(authInfo ? kAuthInfoTexts.readFailed : kMasterKeyTexts.readFailed).message());
  }
  return ValidateAuthBytes(path, *data, method, sources, crypto);
}

Error ValidateAuthBytes(const std::string& path, std::string_view data, const AuthMethod& method,
                        const SystemSources& sources, CryptoLibraryLoader crypto) {
  if (data.empty()) return CodedError("E1007");
  if (data.size() > kMaxCredentialFileSize) return CodedError("E1008");
  const std::string ext = Extension(path);
  // A missing library is the machine's problem, not the file's: say so
  // before any decryption step could blame the file.
  const bool knownMethod = method == AuthMethod::kAuthInfoFile || method == AuthMethod::kAutoProvision;
  if (knownMethod && ext == ".bin") {
    if (auto lib = crypto(); !lib) return CodedError("E1011", lib.error().message());
  }

  if (method == AuthMethod::kAuthInfoFile) {
    if (ext != ".bin") return ExtensionError(ext);
    if (auto plain = DecryptDataSN(data, GetDeviceSerialNumber(), sources); !plain) {
      return CodedError("E1011", plain.error().message());
    }
    return Error();
  }
  if (method == AuthMethod::kAutoProvision) {
    if (ext != ".bin") return ExtensionError(ext);
    auto plain = DecryptDataStr(data, GetDevicSS());
    if (!plain) return CodedError("E1011", plain.error().message());
    auto dto = ParseMasterKeyDto(*plain);
    if (!dto) return CodedError("E1011", "not a valid master key file");
    if (Error e = dto->Validate()) return CodedError("E1011", e.message());
    return Error();
  }
  return CodedError("E1011", "Unknown authentication method");
}

Error CopyAuthFile(const std::string& src, const std::string& dst) {
  if (HasNul(src)) return NulPathError(src);
  struct stat srcStat;
  if (::stat(src.c_str(), &srcStat) != 0) return CodedError("E1001", SystemError("stat", src, errno).message());
  const std::string dir = DirName(dst);
  if (MkdirAll(dir, 0755)) return CodedError("E2001", dir);

  Fd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return CodedError("E1002", SystemError("open", src, errno).message());
  // The copy goes to a temporary file that replaces the destination only
  // once it is complete and flushed, so an interrupted install leaves the
  // old credential or the new one, never a part; it is 0600 from its
  // creation, whatever the old file's mode. When the destination is the
  // source itself, the open source still reads the whole content.
  Error copyErr;
  Error written = WriteFileWithSyncFrom(dst, 0600,
                                        [&](int out) {
                                          copyErr = CopyBytes(in.get(), src, out, dst);
                                          return copyErr;
                                        },
                                        {.exact_mode = true});
  if (copyErr) return CodedError("E1004", copyErr.message());
  if (written && written.message().rfind("sync ", 0) == 0) return written;  // the flush: uncoded
  if (written) return CodedError("E1003", written.message());
  return Error();
}

}  // namespace varo
