#include "device/credential_file.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "device/credential_crypto.h"
#include "device/crypto_library.h"
#include "fixture.h"
#include "support/unprivileged.h"
#include "varo/build_config.h"

namespace varo {
namespace {

using testing_support::FakeMachine;
using testing_support::ReadAll;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::WriteFixture;

const std::string kMismatch =
    "\n due to mismatched registered VARO Node information (e.g., Device Id or Hardware Model Name)";
// Passes each check of a master key: an object, both fields filled, and a certificate in valid
// base64. The validation table breaks these one at a time.
const std::string kGoodDto = R"({"deviceCert":"QUJDRA==","serviceEndPoint":"https://core.example"})";
constexpr const char* kModel = "QRT-K4410";
// The secret that goes into DeviceKey. It equals what GetDeviceSerialNumber returns while
// DEVICE_SN is unset, so files sealed with it open under the fixture's settings.
const std::string kSN(build::kDefaultDeviceSN);

// With pad false the caller supplies the padding bytes itself, and the text must be a multiple of
// 16 bytes long. A failed seal marks the test as failed and yields an empty string; an ASSERT
// cannot be used in a function that returns a value.
std::string Sealed(const CredentialKey& key, const std::string& plain, bool pad = true) {
  auto sealed = SealCredential(key, plain, pad);
  EXPECT_TRUE(sealed.ok()) << sealed.error().message();
  return sealed.ok() ? *sealed : std::string();
}

// A file under `right` whose decryption under `wrong` ends in a byte that is
// no padding length (0 or above 16), i.e. the usual outcome of a wrong key.
std::string SealedUnreadableUnder(const CredentialKey& right, const CredentialKey& wrong, const std::string& plain) {
  // Each round uses another IV, which changes the cipher text and so what the wrong key makes of
  // it. Of the 256 possible last bytes 240 qualify, so a few rounds are normally enough, and the
  // same inputs give the same file in every run.
  for (int i = 0;; ++i) {
    std::string iv(16, '\0');
    iv[0] = static_cast<char>(i);
    iv[1] = static_cast<char>(i >> 8);
    const std::string cipher = AesCbcEncrypt(right, iv, Pkcs7Pad(plain)).value();
    const auto last = static_cast<unsigned char>(AesCbcDecrypt(wrong, iv, cipher).value().back());
    if (last == 0 || last > 16) return iv + cipher;
  }
}

CredentialKey DefaultPassKey() { return PassphraseKey(build::kDefaultDeviceSS).value(); }
// Must match the fixture: DEVICE_ID is dev-1, DEVICE_SN is unset and the board file holds kModel.
// If one of them changes, files sealed with this key stop opening.
CredentialKey ThisDeviceKey() { return DeviceKey("dev-1", kSN, kModel).value(); }

// Every file below a directory with its bytes, mode and change time.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    // The change time moves on a write or a chmod even if the old contents are put back. The
    // access time is left out because reading may move it.
    std::string info = std::to_string(st.st_mode) + "/" + std::to_string(st.st_ctim.tv_sec) + "." +
                       std::to_string(st.st_ctim.tv_nsec) + "/" + std::to_string(st.st_size);
    if (S_ISREG(st.st_mode)) info += "/" + ReadAll(e.path());
    out[e.path()] = info;
  }
  return out;
}

// Gives a test its own directory, a fake machine and known settings. DEVICE_SS and DEVICE_SN start
// out unset so that the build's defaults apply; a test that wants other values declares its own
// ScopedEnv, which ends with the test body, before these members do.
class CredentialFileTest : public ::testing::Test {
 protected:
  void SetUp() override { machine_.File("etc/board", kModel); }

  std::string Put(const std::string& name, const std::string& content) const {
    WriteFixture(dir_ / name, content);
    return dir_ / name;
  }

  TempDir dir_;
  FakeMachine machine_;
  ScopedEnv id_{"DEVICE_ID", "dev-1"};
  ScopedEnv ss_{"DEVICE_SS", std::nullopt};
  ScopedEnv sn_{"DEVICE_SN", std::nullopt};
};

TEST_F(CredentialFileTest, SettingsComeFromTheEnvironmentOrTheBuild) {
  EXPECT_EQ(GetDevicSS(), build::kDefaultDeviceSS);
  EXPECT_EQ(GetDeviceSerialNumber(), build::kDefaultDeviceSN);
  // Spaces and quotes are part of the value. Trimming or unquoting them would derive a different
  // key.
  ScopedEnv ss("DEVICE_SS", " other.phrase ");
  ScopedEnv sn("DEVICE_SN", "\"sn\"");
  EXPECT_EQ(GetDevicSS(), " other.phrase ");
  EXPECT_EQ(GetDeviceSerialNumber(), "\"sn\"");
}

TEST_F(CredentialFileTest, MasterKeyPaddingIsDroppedUncheckedOrKeptWhole) {
  const CredentialKey key = PassphraseKey("pw").value();
  const std::string body = std::string(13, 'a');
  // The last byte alone decides. From 1 to 16 it is the number of bytes dropped, so 07 01 03 loses
  // three bytes although they do not agree; 0 and 17 are no padding length, and the text is kept
  // whole.
  const struct {
    const char* what;
    std::string plain;
    std::string want;
  } cases[] = {
      {"well formed", Pkcs7Pad(body), body},
      {"not checked", body + "\x07\x01\x03", body},
      {"full block", std::string(16, 'b') + std::string(16, '\x10'), std::string(16, 'b')},
      {"zero", std::string(31, 'c') + '\0', std::string(31, 'c') + '\0'},
      {"seventeen", std::string(31, 'd') + '\x11', std::string(31, 'd') + '\x11'},
  };
  for (const auto& c : cases) {
    const std::string path = Put("mk.bin", Sealed(key, c.plain, false));
    auto plain = DecryptAndReadDataStr(path, "pw");
    ASSERT_TRUE(plain.ok()) << c.what << ": " << plain.error().message();
    EXPECT_EQ(*plain, c.want) << c.what;
  }
}

TEST_F(CredentialFileTest, AuthInfoPaddingMustBeWellFormed) {
  const std::string body(20, 'z');
  const struct {
    const char* what;
    std::string plain;
    std::string wantError;  // empty: success with `body`
  } cases[] = {
      {"well formed", Pkcs7Pad(body), ""},
      {"one byte differs", body + std::string(7, 'q') + std::string("\x05\x05\x05\x04\x05", 5),
       ": invalid padding: decryption failed"},
      {"zero", body + std::string(11, '\0') + '\0', kMismatch},
      {"above sixteen", body + std::string(11, 'y') + '\x20', kMismatch},
  };
  for (const auto& c : cases) {
    // The plain texts are 32 bytes; the padding sits at their end.
    ASSERT_EQ(c.plain.size() % 16, 0u) << c.what;
    const std::string path = Put("ai.bin", Sealed(ThisDeviceKey(), c.plain, false));
    auto plain = DecryptAndReadDataSN(path, kSN, machine_.sources());
    if (c.wantError.empty()) {
      ASSERT_TRUE(plain.ok()) << c.what << ": " << plain.error().message();
      EXPECT_EQ(*plain, body);
    } else {
      ASSERT_FALSE(plain.ok()) << c.what;
      EXPECT_EQ(plain.error().message(), c.wantError) << c.what;
    }
  }
}

TEST_F(CredentialFileTest, ShapeErrorsOfBothKinds) {
  const std::string missing = dir_ / "missing.bin";
  const std::string big = Put("big.bin", std::string(kMaxCredentialFileSize + 1, 'x'));
  const struct {
    std::string path;
    std::string wantStr;
    std::string wantSN;
  } cases[] = {
      {Put("sixteen.bin", std::string(16, 'x')), "invalid encrypted credential data", ": invalid credential data"},
      {Put("twenty.bin", std::string(20, 'x')), "ciphertext is not a multiple of the block size",
       ": ciphertext is not a multiple of the block size"},
      {missing, "failed to read credential file: open " + missing + ": no such file or directory",
       ": failed to read credential file: open " + missing + ": no such file or directory"},
      {big, "failed to read credential file: read " + big + ": file too large",
       ": failed to read credential file: read " + big + ": file too large"},
  };
  for (const auto& c : cases) {
    auto str = DecryptAndReadDataStr(c.path, "pw");
    auto sn = DecryptAndReadDataSN(c.path, "sn", machine_.sources());
    ASSERT_FALSE(str.ok() || sn.ok()) << c.path;
    EXPECT_EQ(str.error().message(), c.wantStr);
    EXPECT_EQ(sn.error().message(), c.wantSN);
  }
}

TEST_F(CredentialFileTest, AuthInfoIsBoundToThisDevice) {
  const std::string body = "opaque device credential";
  const struct {
    const char* what;
    std::function<void()> change;
    CredentialKey keyAfterChange;
  } cases[] = {
      {"other identifier", [] { ::setenv("DEVICE_ID", "dev-2", 1); }, DeviceKey("dev-2", kSN, kModel).value()},
      {"other model", [&] { machine_.File("etc/board", "LMX-3308H"); }, DeviceKey("dev-1", kSN, "LMX-3308H").value()},
  };
  for (const auto& c : cases) {
    ScopedEnv id("DEVICE_ID", "dev-1");
    machine_.File("etc/board", kModel);
    const std::string path = Put("ai.bin", SealedUnreadableUnder(ThisDeviceKey(), c.keyAfterChange, body));
    ASSERT_EQ(DecryptAndReadDataSN(path, kSN, machine_.sources()).value(), body) << c.what;
    c.change();
    auto plain = DecryptAndReadDataSN(path, kSN, machine_.sources());
    ASSERT_FALSE(plain.ok()) << c.what;
    EXPECT_EQ(plain.error().message(), kMismatch) << c.what;
    EXPECT_EQ(ValidateAuthFile(path, AuthMethod::kAuthInfoFile, machine_.sources()).message(),
              "[E1011] Invalid authentication file: " + kMismatch);
  }
}

TEST_F(CredentialFileTest, ValidationOfEveryFileShape) {
  const CredentialKey passKey = DefaultPassKey();
  auto dto = [](const std::string& cert, const std::string& endpoint) {
    return R"({"deviceCert":")" + cert + R"(","serviceEndPoint":")" + endpoint + R"("})";
  };
  // A valid master key of exactly the size limit: 16 IV bytes plus a padded
  // plain text of 10 485 744 bytes.
  std::string largest = kGoodDto;
  largest.insert(1, std::string(kMaxCredentialFileSize - 16 - 9 - largest.size(), ' '));
  const std::string exactLimit = Put("limit.bin", Sealed(passKey, largest));
  ASSERT_EQ(std::filesystem::file_size(exactLimit), kMaxCredentialFileSize);

  std::filesystem::create_directories(dir_ / "folder.bin/inner");
  std::filesystem::create_directories(dir_ / "folder");
  std::filesystem::create_symlink(dir_ / "gone.bin", dir_ / "dangling.bin");
  std::filesystem::create_symlink(dir_ / "key.bin", dir_ / "link.bin");

  const std::string kAuto(AuthMethod::kAutoProvision);
  const std::string kInfo(AuthMethod::kAuthInfoFile);
  const std::string e1011 = "[E1011] Invalid authentication file: ";
  const std::string e1010 = "[E1010] Invalid file extension";
  const struct {
    std::string path;
    std::string method;
    std::string want;  // empty: valid
  } cases[] = {
      {Put("key.bin", Sealed(passKey, kGoodDto)), kAuto, ""},
      {Put("KEY.BIN", Sealed(passKey, kGoodDto)), kAuto, ""},
      {dir_ / "link.bin", kAuto, ""},
      {exactLimit, kAuto, ""},
      {Put("auth.bin", Sealed(ThisDeviceKey(), "not json, never read")), kInfo, ""},
      {dir_ / "none.bin", kAuto,
       "[E1001] File not found or inaccessible: stat " + (dir_ / "none.bin") + ": no such file or directory"},
      {dir_ / "dangling.bin", kInfo,
       "[E1001] File not found or inaccessible: stat " + (dir_ / "dangling.bin") + ": no such file or directory"},
      {Put("empty.bin", ""), kAuto, "[E1007] File is empty"},
      {Put("huge.json", std::string(kMaxCredentialFileSize + 1, 'x')), kAuto, "[E1008] File is too large (max 10MB)"},
      {Put("short.bin", std::string(16, 'x')), kAuto, e1011 + "invalid encrypted credential data"},
      {dir_ / "short.bin", kInfo, e1011 + ": invalid credential data"},
      {Put("odd.bin", std::string(20, 'x')), kAuto, e1011 + "ciphertext is not a multiple of the block size"},
      {dir_ / "odd.bin", kInfo, e1011 + ": ciphertext is not a multiple of the block size"},
      {Put("key.json", Sealed(passKey, kGoodDto)), kAuto, e1010 + ": .json"},
      {dir_ / "key.json", kInfo, e1010 + ": .json"},
      {Put("key", Sealed(passKey, kGoodDto)), kAuto, e1010},
      {dir_ / "folder", kAuto, e1010},
      {dir_ / "folder.bin", kAuto,
       e1011 + "failed to read credential file: read " + (dir_ / "folder.bin") + ": is a directory"},
      {Put("wrongpass.bin", Sealed(PassphraseKey("not.the.pass.phrase").value(), kGoodDto)), kAuto,
       e1011 + "not a valid master key file"},
      {Put("text.bin", Sealed(passKey, "deviceCert=QUJD")), kAuto, e1011 + "not a valid master key file"},
      {Put("array.bin", Sealed(passKey, "[" + kGoodDto + "]")), kAuto, e1011 + "not a valid master key file"},
      {Put("nocert.bin", Sealed(passKey, dto("", "https://core.example"))), kAuto, e1011 + "empty deviceCert"},
      {Put("noend.bin", Sealed(passKey, dto("QUJD", ""))), kAuto, e1011 + "empty serviceEndPoint"},
      {Put("b64.bin", Sealed(passKey, dto("QUJD!", "https://core.example"))), kAuto,
       e1011 + "deviceCert is not valid base64: illegal base64 data at input byte 4"},
      {Put("padding.bin", Sealed(ThisDeviceKey(), std::string(27, 'p') + "\x05\x05\x05\x04\x05", false)), kInfo,
       e1011 + ": invalid padding: decryption failed"},
      // A NUL byte would make the system see only ".../key.bin": not that file.
      {dir_ / "key.bin" + std::string("\0/../x", 6), kAuto,
       "[E1001] File not found or inaccessible: stat \"" + (dir_ / "key.bin") +
           "\\x00/../x\": path contains a NUL byte"},
      {dir_ / "key.bin", "auto_provision", e1011 + "Unknown authentication method"},
      {dir_ / "key.json", "", e1011 + "Unknown authentication method"},
  };
  const auto before = Snapshot(dir_.path());
  for (const auto& c : cases) {
    Error err = ValidateAuthFile(c.path, AuthMethod(c.method), machine_.sources());
    EXPECT_EQ(err.message(), c.want) << c.path << " as " << c.method;
  }
  EXPECT_EQ(Snapshot(dir_.path()), before) << "validation must leave no trace";
}

TEST_F(CredentialFileTest, PassPhraseAndSecretFollowTheEnvironment) {
  const std::string mk = Put("mk.bin", Sealed(PassphraseKey("site.pass.phrase").value(), kGoodDto));
  const std::string ai = Put("ai.bin",
                             SealedUnreadableUnder(DeviceKey("dev-1", "sitesn", kModel).value(), ThisDeviceKey(), "x"));
  EXPECT_TRUE(ValidateAuthFile(mk, AuthMethod::kAutoProvision, machine_.sources()));
  EXPECT_TRUE(ValidateAuthFile(ai, AuthMethod::kAuthInfoFile, machine_.sources()));
  ScopedEnv ss("DEVICE_SS", "site.pass.phrase");
  ScopedEnv sn("DEVICE_SN", "sitesn");
  EXPECT_FALSE(ValidateAuthFile(mk, AuthMethod::kAutoProvision, machine_.sources()));
  EXPECT_FALSE(ValidateAuthFile(ai, AuthMethod::kAuthInfoFile, machine_.sources()));
}

// Read as an unprivileged user: root reads files regardless of their mode.
TEST_F(CredentialFileTest, UnreadableFileIsInvalid) {
  const std::string path = Put("locked.bin", Sealed(DefaultPassKey(), kGoodDto));
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(path.c_str(), 0);
  EXPECT_EQ(testsupport::RunUnprivileged(
                [&] { return ValidateAuthFile(path, AuthMethod::kAutoProvision, machine_.sources()).message(); }),
            "[E1011] Invalid authentication file: failed to read credential file: open " + path +
                ": permission denied");
}

class CopyAuthFileTest : public CredentialFileTest {
 protected:
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(CopyAuthFileTest, InstallsAnExactCopyWithOwnerOnlyMode) {
  const std::string content = Sealed(DefaultPassKey(), kGoodDto) + std::string(200000, '\x01');
  const std::string src = Put("picked/key.bin", content);
  const std::string fresh = dir_ / "node/res/masterkey.bin";
  ASSERT_FALSE(CopyAuthFile(src, fresh));
  EXPECT_EQ(ReadAll(fresh), content);
  EXPECT_EQ(Mode(fresh), 0600u);

  // Longer than the new content and readable by others, so a tail left from the old file or a kept
  // mode would show.
  const std::string existing = Put("node/res/authinfo.bin", std::string(300000, 'o'));
  ::chmod(existing.c_str(), 0644);
  ASSERT_FALSE(CopyAuthFile(src, existing));
  EXPECT_EQ(ReadAll(existing), content);
  EXPECT_EQ(Mode(existing), 0600u);
}

TEST_F(CopyAuthFileTest, CopyOntoItselfLeavesTheFileIntact) {
  const std::string content = Sealed(DefaultPassKey(), kGoodDto);
  const std::string installed = Put("res/masterkey.bin", content);
  ::chmod(installed.c_str(), 0644);
  std::filesystem::create_symlink(installed, dir_ / "picked.bin");
  std::filesystem::create_hard_link(installed, dir_ / "hard.bin");
  for (const std::string& src :
       {installed, dir_ / "res/../res/masterkey.bin", dir_ / "picked.bin", dir_ / "hard.bin"}) {
    ASSERT_FALSE(CopyAuthFile(src, installed)) << src;
    EXPECT_EQ(ReadAll(installed), content) << src;
  }
  // A link at the destination is replaced by the copy; what it names is
  // neither written nor made 0600.
  ::chmod(installed.c_str(), 0644);
  ASSERT_FALSE(CopyAuthFile(installed, dir_ / "picked.bin"));
  EXPECT_EQ(ReadAll(installed), content);
  EXPECT_EQ(Mode(installed), 0644u);
  EXPECT_FALSE(std::filesystem::is_symlink(dir_ / "picked.bin"));
  EXPECT_EQ(ReadAll(dir_ / "picked.bin"), content);
  EXPECT_EQ(Mode(dir_ / "picked.bin"), 0600u);
}

// A copy that fails part-way (here: the source cannot be read) leaves the
// installed credential as it was, and nothing beside it.
TEST_F(CopyAuthFileTest, FailedCopyLeavesTheInstalledFileWhole) {
  const std::string installed = Put("res/masterkey.bin", "old credential");
  ::chmod(installed.c_str(), 0600);
  std::filesystem::create_directories(dir_ / "srcdir.bin");
  // A directory can be opened for reading but not read, so the failure comes after the source has
  // been opened.
  EXPECT_EQ(CopyAuthFile(dir_ / "srcdir.bin", installed).message(),
            "[E1004] Failed to copy file: read " + (dir_ / "srcdir.bin") + ": is a directory");
  EXPECT_EQ(ReadAll(installed), "old credential");
  std::vector<std::string> names;
  // A temporary file left behind would appear here as a second name.
  for (const auto& e : std::filesystem::directory_iterator(dir_ / "res")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"masterkey.bin"});
}

TEST_F(CopyAuthFileTest, FailuresAreCoded) {
  const std::string src = Put("key.bin", "credential");
  const std::string blocker = Put("blocker", "");
  std::filesystem::create_directories(dir_ / "res/taken.bin");
  std::filesystem::create_directories(dir_ / "srcdir.bin");
  const struct {
    std::string src;
    std::string dst;
    std::string want;
  } cases[] = {
      {dir_ / "none.bin", dir_ / "out/none.bin",
       "[E1001] File not found or inaccessible: stat " + (dir_ / "none.bin") + ": no such file or directory"},
      {src, blocker + "/res/key.bin", "[E2001] Failed to create directory: " + blocker + "/res"},
      {src, dir_ / "res/taken.bin",
       "[E1003] Failed to create file: open " + (dir_ / "res/taken.bin") + ": is a directory"},
      {dir_ / "srcdir.bin", dir_ / "res/fromdir.bin",
       "[E1004] Failed to copy file: read " + (dir_ / "srcdir.bin") + ": is a directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(CopyAuthFile(c.src, c.dst).message(), c.want) << c.src << " -> " << c.dst;
  // The first row's destination lies in this directory: the source must be checked before the
  // directory is made.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  // The explicit length keeps the NUL in the string. Cut off at the NUL, the path would name the
  // existing src and the copy would go ahead.
  EXPECT_EQ(CopyAuthFile(src + std::string("\0x", 2), dir_ / "out/key.bin").message(),
            "[E1001] File not found or inaccessible: stat \"" + src + "\\x00x\": path contains a NUL byte");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out"));
  EXPECT_EQ(ReadAll(src), "credential");
}

// Copied as an unprivileged user, into a directory it may write: root reads
// files regardless of their mode.
TEST_F(CopyAuthFileTest, UnreadableSourceIsCoded) {
  const std::string src = Put("locked.bin", "credential");
  ::chmod(dir_.path().c_str(), 0777);
  ::chmod(src.c_str(), 0);
  // The directory is writable for the other user, so only the source's mode stands in the way.
  // Looking up a file's attributes needs no read permission on it, which is why this is E1002 and
  // not E1001.
  EXPECT_EQ(testsupport::RunUnprivileged([&] { return CopyAuthFile(src, dir_ / "res/key.bin").message(); }),
            "[E1002] Failed to open file: open " + src + ": permission denied");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "res/key.bin"));
}

// Without OpenSSL's library no credential file can be read; the operator is
// told which library is missing rather than that the file is bad. Loading
// another library leaves the process's own as it was.
TEST_F(CredentialFileTest, MissingCryptoLibraryIsNamedAndNotBlamedOnTheFile) {
  const CryptoLibraryLoader missing = []() -> Result<const CryptoLibrary*> {
    auto lib = LoadCryptoLibraryFrom("libvaro-no-such-crypto.so.9");
    if (lib) return Error("libvaro-no-such-crypto.so.9 was loaded");
    return lib.error();
  };
  const std::string path = Put("key.bin", std::string(32, 'k'));
  const std::regex want(
      "\\[E1011\\] Invalid authentication file: OpenSSL's libcrypto \\(libcrypto\\.so\\.3 or "
      "libcrypto\\.so\\.1\\.1\\) is not available, so the credential file could not be checked: cannot load "
      "libcrypto: libvaro-no-such-crypto\\.so\\.9: [^\n]*\\. Install OpenSSL's library \\(Debian package "
      "libssl3\\), then try again");
  for (std::string_view method : {AuthMethod::kAuthInfoFile, AuthMethod::kAutoProvision}) {
    const std::string got = ValidateAuthFile(path, AuthMethod(method), machine_.sources(), missing).message();
    EXPECT_TRUE(std::regex_match(got, want)) << method << ": " << got;
  }

  auto real = LoadCryptoLibrary();
  ASSERT_TRUE(real.ok()) << real.error().message();
  const std::string good = Put("good.bin", Sealed(DefaultPassKey(), kGoodDto));
  EXPECT_FALSE(ValidateAuthFile(good, AuthMethod::kAutoProvision, machine_.sources()));
  auto other = LoadCryptoLibraryFrom("libcrypto.so.3");
  ASSERT_TRUE(other.ok()) << other.error().message();
  EXPECT_EQ(other->sha256, (*real)->sha256) << "the same library, opened again";
}

}  // namespace
}  // namespace varo
