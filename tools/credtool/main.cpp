// varo-credtool: writes credential files in the node's encrypted format.
//
//   varo-credtool masterkey --out FILE [--passphrase P]
//                 (--json TEXT | --json-file FILE | --cert B64 --endpoint URL)
//   varo-credtool authinfo --out FILE --device-id ID --model M [--secret S]
//                 (--body TEXT | --body-file FILE)
//
// The plain text is PKCS#7 padded and encrypted under a random IV. With
// --raw-plain the plain bytes are encrypted exactly as given (their length
// must be a multiple of 16), which lets tests build files with any padding.
// Defaults for the pass phrase and the secret are the build's defaults.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/file_util.h"
#include "core/json_util.h"
#include "device/credential_crypto.h"
#include "varo/build_config.h"

namespace {

constexpr const char* kUsage =
    "usage: varo-credtool masterkey --out FILE [--passphrase P] "
    "(--json TEXT | --json-file FILE | --cert B64 --endpoint URL) [--raw-plain]\n"
    "       varo-credtool authinfo --out FILE --device-id ID --model M [--secret S] "
    "(--body TEXT | --body-file FILE) [--raw-plain]\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "credtool: %s\n", message.c_str());
  return 1;
}

struct Args {
  std::map<std::string, std::string> values;
  bool rawPlain = false;

  std::optional<std::string> get(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
};

// Parses "--name value" pairs; only the names in `allowed` are accepted.
varo::Result<Args> ParseArgs(int argc, char** argv, const std::vector<std::string>& allowed) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--raw-plain") {
      args.rawPlain = true;
      continue;
    }
    bool known = false;
    for (const auto& a : allowed) known = known || a == name;
    if (!known) return varo::Error("unknown option " + name);
    if (i + 1 >= argc) return varo::Error("missing value for " + name);
    if (args.values.count(name)) return varo::Error("option given twice: " + name);
    args.values[name] = argv[++i];
  }
  return args;
}

// The text of exactly one of the two options: inline text or a file.
varo::Result<std::string> TextOrFile(const Args& args, const std::string& textOpt, const std::string& fileOpt) {
  auto text = args.get(textOpt);
  auto file = args.get(fileOpt);
  if (text && file) return varo::Error(textOpt + " and " + fileOpt + " exclude each other");
  if (text) return *text;
  if (file) return varo::ReadFile(*file);
  return varo::Error("one of " + textOpt + " or " + fileOpt + " is required");
}

varo::Error Write(const Args& args, const varo::Result<varo::CredentialKey>& key, const std::string& plain) {
  if (!key) return key.error();
  auto sealed = varo::SealCredential(*key, plain, !args.rawPlain);
  if (!sealed) return sealed.error();
  const std::string out = *args.get("--out");
  if (varo::Error e = varo::WriteFileWithSync(out, *sealed, 0600)) return e;
  // An existing file keeps its mode through the writer; credentials are 0600.
  if (::chmod(out.c_str(), 0600) != 0) return varo::SystemError("chmod", out, errno);
  return varo::Error();
}

int MasterKey(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, {"--out", "--passphrase", "--json", "--json-file", "--cert", "--endpoint"});
  if (!args) return Fail(args.error().message());
  if (!args->get("--out")) return Fail("--out is required");

  std::string body;
  auto cert = args->get("--cert");
  auto endpoint = args->get("--endpoint");
  if (cert || endpoint) {
    if (!cert || !endpoint) return Fail("--cert and --endpoint go together");
    if (args->get("--json") || args->get("--json-file"))
      return Fail("--cert/--endpoint exclude --json and --json-file");
    varo::OrderedJson dto;
    dto["deviceCert"] = *cert;
    dto["serviceEndPoint"] = *endpoint;
    body = varo::MarshalIndent(dto);
  } else {
    auto text = TextOrFile(*args, "--json", "--json-file");
    if (!text) return Fail(text.error().message());
    body = *text;
  }
  const std::string passphrase = args->get("--passphrase").value_or(std::string(varo::build::kDefaultDeviceSS));
  if (varo::Error e = Write(*args, varo::PassphraseKey(passphrase), body)) return Fail(e.message());
  return 0;
}

int AuthInfo(int argc, char** argv) {
  auto args = ParseArgs(argc, argv, {"--out", "--device-id", "--model", "--secret", "--body", "--body-file"});
  if (!args) return Fail(args.error().message());
  for (const char* required : {"--out", "--device-id", "--model"}) {
    if (!args->get(required)) return Fail(std::string(required) + " is required");
  }
  auto body = TextOrFile(*args, "--body", "--body-file");
  if (!body) return Fail(body.error().message());
  const std::string secret = args->get("--secret").value_or(std::string(varo::build::kDefaultDeviceSN));
  const auto key = varo::DeviceKey(*args->get("--device-id"), secret, *args->get("--model"));
  if (varo::Error e = Write(*args, key, *body)) return Fail(e.message());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "masterkey") return MasterKey(argc, argv);
  if (command == "authinfo") return AuthInfo(argc, argv);
  std::fputs(kUsage, stderr);
  return Fail(command.empty() ? "missing command" : "unknown command " + command);
}
