// Credential files: decryption and validation of master key and auth-info
// files. Random bytes rarely decrypt to anything, so besides reading the
// input as a whole file, the target also seals it first with the keys the
// checks use (the fixed device identifier below, the built-in pass phrase and
// secret), which takes the fuzzer into padding and master key parsing.
// The first input byte picks the way; a sealed and padded text must come
// back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/file_util.h"
#include "core/models.h"
#include "device/credential_crypto.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "input_file.h"

namespace {

std::string g_path;
varo::CredentialKey g_passphraseKey;
varo::CredentialKey g_deviceKey;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("DEVICE_ID", "fuzz-device-0001", 1);
  g_path = varo::fuzzing::MakeInputFile("credential", "credential.bin");
  auto pk = varo::PassphraseKey(varo::GetDevicSS());
  auto dk = varo::DeviceKey(varo::GetDeviceUID(), varo::GetDeviceSerialNumber(), varo::ReadDeviceModel());
  if (!pk.ok() || !dk.ok()) std::abort();
  g_passphraseKey = *pk;
  g_deviceKey = *dk;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned mode = data[0] % 3;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const varo::AuthMethod master(varo::AuthMethod::kAutoProvision);
  const varo::AuthMethod authInfo(varo::AuthMethod::kAuthInfoFile);

  if (mode == 0) {
    varo::fuzzing::WriteInputFile(text);
    (void)varo::DecryptAndReadDataStr(g_path, varo::GetDevicSS());
    (void)varo::DecryptAndReadDataSN(g_path, varo::GetDeviceSerialNumber());
    (void)varo::ValidateAuthFile(g_path, master);
    (void)varo::ValidateAuthFile(g_path, authInfo);
    return 0;
  }

  // Bit 2 of the first byte: seal without padding (whole blocks only).
  const bool pad = (data[0] & 4) == 0;
  if (!pad) text = text.substr(0, text.size() - text.size() % varo::kCredentialBlockSize);
  const varo::CredentialKey& key = mode == 1 ? g_passphraseKey : g_deviceKey;
  auto sealed = varo::SealCredential(key, text, pad);
  if (!sealed.ok()) return 0;  // nothing to seal (no whole block)
  varo::fuzzing::WriteInputFile(*sealed);
  if (mode == 1) {
    auto plain = varo::DecryptAndReadDataStr(g_path, varo::GetDevicSS());
    if (pad && (!plain.ok() || *plain != text)) std::abort();
    (void)varo::ValidateAuthFile(g_path, master);
  } else {
    auto plain = varo::DecryptAndReadDataSN(g_path, varo::GetDeviceSerialNumber());
    if (pad && (!plain.ok() || *plain != text)) std::abort();
    (void)varo::ValidateAuthFile(g_path, authInfo);
  }
  return 0;
}
