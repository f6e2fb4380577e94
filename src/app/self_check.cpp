#include "app/self_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "content/embedded.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/install_layout.h"
#include "core/json_util.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "node/output_filters.h"
#include "node/preflight.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo {

namespace {

using tui::SafeLine;

constexpr auto kDockerLimit = std::chrono::seconds(10);
// Testing a large staged archive reads all of it.
constexpr auto kArchiveTestLimit = std::chrono::minutes(5);
constexpr unsigned long long kMinFreeBytes = 500ull * 1000 * 1000;
constexpr const char* kMinDockerVersion = "20.10";

CheckResult Ok(std::string name, std::string finding) {
  return {CheckLevel::kOk, std::move(name), std::move(finding), ""};
}
CheckResult Warn(std::string name, std::string finding, std::string remedy) {
  return {CheckLevel::kWarn, std::move(name), std::move(finding), std::move(remedy)};
}
CheckResult Fail(std::string name, std::string finding, std::string remedy) {
  return {CheckLevel::kFail, std::move(name), std::move(finding), std::move(remedy)};
}

// Runs a program for at most `limit`; its combined output, trimmed.
proc::CombinedResult Probe(VAROManager& m, const std::string& program, const std::vector<std::string>& args,
                           std::chrono::steady_clock::duration limit = kDockerLimit) {
  auto ctx = Context::WithTimeout(Context::Background(), limit);
  proc::CombinedResult r = m.execCommand(ctx, program, args)->CombinedOutput();
  r.output = std::string(TrimSpace(r.output));
  // On a timeout any partial output is replaced, so that FirstLine reports the timeout: the
  // archive test's five minutes give "no answer within 300 seconds".
  if (r.err.kind() == ErrorKind::kDeadlineExceeded) {
    r.output = fmt::format("no answer within {} seconds", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  return r;
}

// First line of a command's output, or its error when it printed nothing.
std::string FirstLine(const proc::CombinedResult& r) {
  std::string_view text = r.output.empty() ? std::string_view(r.err.message()) : std::string_view(r.output);
  return SafeLine(TrimSpace(text.substr(0, text.find('\n'))));
}

// Reads KEY=VALUE lines, skipping blanks, comments and lines without "=". The split is at the
// first "=", so "A = b=c" maps A to "b=c"; quotes stay part of the value, and of two lines with
// the same key the later wins.
std::map<std::string, std::string> EnvValues(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    values[std::string(TrimSpace(line.substr(0, eq)))] = std::string(TrimSpace(line.substr(eq + 1)));
  }
  return values;
}

// A file that cannot be read is treated like a missing one: the fallback is used and no error is
// reported.
std::string ReadOr(const std::string& path, std::string_view fallback) {
  auto data = ReadNodeFile(path, 1 << 20);
  return data.ok() ? *data : std::string(fallback);
}

// Free bytes on the file system that holds `path` or, when it does not
// exist yet, its nearest existing parent.
Result<unsigned long long> FreeBytes(std::string path) {
  while (!path.empty() && !PathExists(path)) path = DirName(path);
  // The walk upwards can run out of path; the root file system is measured then.
  if (path.empty()) path = "/";
  struct statvfs vfs{};
  if (::statvfs(path.c_str(), &vfs) != 0) return SystemError("statvfs", path, errno);
  // f_bavail leaves out the blocks reserved for root, and it counts in units of f_frsize. The cast
  // comes before the multiplication so that the product is computed in 64 bits.
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

// Rounds down: 499,999,999 bytes print as "499 MB", so a value just under the minimum does not
// look like 500.
std::string Megabytes(unsigned long long bytes) { return fmt::format("{} MB", bytes / 1000 / 1000); }

// The build moment as seconds since the epoch, from "YYYY-MM-DDTHH:MM:SSZ"
// or with a numeric offset.
std::optional<std::time_t> BuildTimeSeconds() {
  std::string text(build::kBuildTime);
  std::tm tm{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  // timegm reads the fields as UTC whatever the machine's time zone; a numeric offset is taken out
  // below.
  std::time_t t = ::timegm(&tm);
  // Fractions of a second are skipped, since the result counts whole seconds.
  if (*rest == '.') {
    while (*++rest >= '0' && *rest <= '9') {
    }
  }
  if (*rest == 'Z' || *rest == 'z') return t;
  int h = 0, m = 0;
  char sign = 0;
  // A missing zone, or an offset without a colon such as "+0200", gives no build time instead of a
  // guessed one.
  if (std::sscanf(rest, "%c%2d:%2d", &sign, &h, &m) != 3 || (sign != '+' && sign != '-')) return std::nullopt;
  long off = h * 3600L + m * 60L;
  // A zone ahead of UTC reaches the same clock reading earlier: 12:00:00+02:00 is 10:00:00 UTC, so
  // 7200 seconds are subtracted.
  return sign == '+' ? t - off : t + off;
}

struct DockerState {
  bool onPath = false;
  bool answering = false;
};

void CheckDocker(VAROManager& m, std::vector<CheckResult>& out, DockerState& st) {
  auto path = proc::LookPath("docker");
  st.onPath = path.ok();
  if (!st.onPath) {
    out.push_back(Fail("Docker on PATH", "docker is not on PATH", std::string(ErrorMessage("E3009"))));
    out.push_back(Warn("Docker daemon", "not checked: docker is not on PATH", "Install Docker first"));
    out.push_back(Warn("Docker version", "not checked: docker is not on PATH", "Install Docker first"));
  } else {
    out.push_back(Ok("Docker on PATH", *path));
    auto server = Probe(m, "docker", {"version", "--format", "{{.Server.Version}}"});
    st.answering = !server.err;
    if (!st.answering) {
      out.push_back(Fail("Docker daemon", "not answering: " + FirstLine(server),
                         "Start Docker (systemctl start docker) and check that this user may use it"));
      out.push_back(Warn("Docker version", "not checked: the daemon is not answering", "Start Docker first"));
    } else {
      out.push_back(Ok("Docker daemon", "answering"));
      std::string version = SafeLine(server.output);
      VersionCheck v = versionAtLeast(version, kMinDockerVersion);
      if (!v.parsed) {
        out.push_back(Warn("Docker version", fmt::format("cannot read the version \"{}\"", version),
                           fmt::format("Make sure Docker is {} or newer", kMinDockerVersion)));
      } else if (!v.atLeast) {
        out.push_back(Fail("Docker version", fmt::format("{} is older than {}", version, kMinDockerVersion),
                           std::string(ErrorMessage("E3011"))));
      } else {
        out.push_back(Ok("Docker version", version));
      }
    }
  }
  if (st.onPath && !Probe(m, "docker", {"compose", "version"}).err) {
    out.push_back(Ok("Docker Compose", "docker compose (plugin)"));
  } else if (auto standalone = Probe(m, "docker-compose", {"--version"}); !standalone.err) {
    out.push_back(Ok("Docker Compose", "docker-compose (stand-alone)"));
  } else {
    out.push_back(Fail("Docker Compose", "neither 'docker compose' nor 'docker-compose' works",
                       "Install the Docker Compose plugin (docker-compose-plugin) or docker-compose"));
  }
}

void CheckImages(VAROManager& m, std::vector<CheckResult>& out, const DockerState& st) {
  const std::string name = "Node images";
  std::vector<std::string> missing;
  if (st.answering) {
    for (const auto& ref : NodeImageReferences()) {
      if (Probe(m, "docker", {"image", "inspect", "--format", "{{.Id}}", ref}).err) missing.push_back(ref);
    }
    if (missing.empty()) {
      out.push_back(Ok(name, "present locally"));
      return;
    }
  }
  const std::string archive = Paths().ImagesTarballPath;
  std::string local = st.answering ? fmt::format("{} missing locally", fmt::join(missing, ", "))
                                   : std::string("not checked locally (Docker not answering)");
  if (!IsRegularFile(archive)) {
    out.push_back(Warn(name, SafeLine(local) + "; no staged archive " + archive,
                       "The install will pull the images from the registry; for an offline install stage "
                       "them as " + archive));
    return;
  }
  auto test = Probe(m, "gzip", {"-t", archive}, kArchiveTestLimit);
  if (test.err) {
    out.push_back(Fail(name, fmt::format("staged archive {} is not a valid gzip: {}", archive, FirstLine(test)),
                       "Replace it with a good docker save | gzip of the node images, or delete it to pull"));
    return;
  }
  out.push_back(Ok(name, SafeLine(local) + "; staged archive " + archive + " is a valid gzip"));
}

void CheckCredential(const VAROManager& m, std::vector<CheckResult>& out) {
  const std::string name = "Credential file";
  const InstallLayout& p = Paths();
  if (!IsDirectory(p.InstallRoot) || !IsRegularFile(p.ComposeFilePath)) {
    out.push_back(Warn(name, "the node is not installed",
                       "Setup needs a master key file (Auto Provision) or this device's auth-info file "
                       "(Device Auth Credentials File)"));
    return;
  }
  // The method recorded at install, else whichever file is there. A record
  // that cannot be read (any shape, type or depth) is reported, not trusted.
  AuthMethod method;
  if (auto meta = m.LoadInstallationMetadata(); meta.ok()) {
    method = meta->authMethod;
  } else if (meta.error().kind() != ErrorKind::kNotFound) {
    out.push_back(Warn("Installation record", FormatError("E7002", SafeLine(meta.error().message())),
                       "Use Update Credentials, which writes the record again, or run setup again"));
  }
  if (method.empty()) {
    method = PathExists(p.AuthInfoPath) ? AuthMethod(AuthMethod::kAuthInfoFile) : AuthMethod(AuthMethod::kAutoProvision);
  }
  const std::string& path = method == AuthMethod::kAuthInfoFile ? p.AuthInfoPath : p.MasterKeyPath;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    out.push_back(Fail(name, fmt::format("{} ({}) is missing", path, SafeLine(method.String())),
                       "Use Update Credentials, or run setup again with the credential file"));
    return;
  }
  if ((st.st_mode & 0777) != 0600) {
    out.push_back(Fail(name, fmt::format("{} has mode {:04o}, not 0600", path, st.st_mode & 0777),
                       "chmod 600 " + path));
    return;
  }
  if (Error e = ValidateAuthFile(path, method)) {
    out.push_back(Fail(name, fmt::format("{} cannot be decrypted for this device: {}", path, SafeLine(e.message())),
                       "Use Update Credentials with a credential file made for this device"));
    return;
  }
  out.push_back(Ok(name, fmt::format("{} ({}), mode 0600, decrypts for this device", path, SafeLine(method.String()))));
}

void CheckDevice(std::vector<CheckResult>& out) {
  const std::string id = GetDeviceUID();
  const std::string env = GetenvDefault("DEVICE_ID", "");
  if (!env.empty()) {
    out.push_back(Ok("Device ID", SafeLine(id) + " (from DEVICE_ID)"));
  } else if (auto mac = GetPrimaryMac(); mac.ok() && *mac == id) {
    out.push_back(Ok("Device ID", id + " (from the hardware: wired interface or device-tree serial)"));
  } else {
    out.push_back(Warn("Device ID", SafeLine(id) + " (from the host name)",
                       "No wired interface was found; set DEVICE_ID so that the identifier survives a "
                       "host rename"));
  }
  DeviceModelReading model = ReadDeviceModelWithSource();
  if (model.source.empty()) {
    // A device without a model source reports the default: normal for
    // generic hardware, so not a warning.
    out.push_back(Ok("Device model", model.model + " (the default: no board or firmware source names a model)"));
  } else {
    out.push_back(Ok("Device model", SafeLine(model.model) + " (from " + model.source + ")"));
  }
}

void CheckSpaceAndClock(std::vector<CheckResult>& out) {
  const std::string root = Paths().InstallRoot;
  auto free = FreeBytes(root);
  if (!free.ok()) {
    out.push_back(Warn("Free space", free.error().message(), "Check the file system of " + root));
  } else if (*free < kMinFreeBytes) {
    out.push_back(Fail("Free space", fmt::format("{} free at {}, need {}", Megabytes(*free), root,
                                                 Megabytes(kMinFreeBytes)),
                       "Free space on the file system of " + root));
  } else {
    out.push_back(Ok("Free space", fmt::format("{} free at {}", Megabytes(*free), root)));
  }

  auto built = BuildTimeSeconds();
  std::time_t now = std::time(nullptr);
  if (!built) {
    out.push_back(Ok("Clock", "build time unknown; not compared"));
  } else if (now < *built) {
    out.push_back(Fail("Clock", fmt::format("the clock is before the program's build time {}", build::kBuildTime),
                       "Set the clock (timedatectl set-ntp true, or date -s); TLS certificate checks need it"));
  } else {
    out.push_back(Ok("Clock", fmt::format("not before the program's build time {}", build::kBuildTime)));
  }
}

}  // namespace

namespace {

// Scans line by line for "image:" and resolves a variable the way Compose does. For
// ${IMG:-repo/a:1}, an env value IMG=repo/a:2 gives "repo/a:2", and a missing or empty IMG gives
// "repo/a:1". A plain ${IMG} without a value adds nothing to the list.
std::vector<std::string> ImageReferencesIn(std::string_view text, const std::map<std::string, std::string>& env) {
  std::vector<std::string> refs;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.substr(0, 6) != "image:") continue;
    std::string_view value = TrimSpace(line.substr(6));
    // More than three characters means that at least one stands between "${" and "}".
    if (value.size() > 3 && value.substr(0, 2) == "${" && value.back() == '}') {
      std::string_view inner = value.substr(2, value.size() - 3);
      auto sep = inner.find(":-");
      // Without ":-" sep is npos, and the whole inner text is the variable's name.
      std::string var(inner.substr(0, sep));
      auto it = env.find(var);
      if (it != env.end() && !it->second.empty()) {
        refs.push_back(it->second);
      } else if (sep != std::string_view::npos) {
        refs.emplace_back(inner.substr(sep + 2));
      }
    } else {
      refs.emplace_back(value);
    }
  }
  return refs;
}

}  // namespace

std::vector<std::string> NodeImageReferences() {
  const InstallLayout& p = Paths();
  // An env file on disk replaces the embedded one entirely; the two are not merged. The same holds
  // for the Compose file below.
  const auto env = EnvValues(ReadOr(p.EnvFilePath, content::EnvFileContent()));
  auto refs = ImageReferencesIn(ReadOr(p.ComposeFilePath, content::ComposeTemplate()), env);
  // A Compose file edited beyond recognition: the images the program installs.
  if (refs.empty()) refs = ImageReferencesIn(content::ComposeTemplate(), env);
  return refs;
}

std::vector<CheckResult> RunSelfCheck(VAROManager& manager) {
  std::vector<CheckResult> out;
  DockerState docker;
  CheckDocker(manager, out, docker);
  CheckImages(manager, out, docker);
  CheckCredential(manager, out);
  CheckDevice(out);
  CheckSpaceAndClock(out);
  return out;
}

std::string FormatCheckLine(const CheckResult& r) {
  // "OK" is padded to four characters so that the names line up.
  const char* level = r.level == CheckLevel::kOk ? "OK  " : r.level == CheckLevel::kWarn ? "WARN" : "FAIL";
  std::string line = fmt::format("{} {}: {}", level, r.name, r.finding);
  if (r.level != CheckLevel::kOk && !r.remedy.empty()) {
    // Avoids doubled punctuation: "docker is not on PATH" is followed by ". Remedy: ", while a
    // finding that ends in "?" gets only " Remedy: ".
    bool sentenceEnds = !r.finding.empty() && (r.finding.back() == '.' || r.finding.back() == '?');
    line += (sentenceEnds ? " Remedy: " : ". Remedy: ") + r.remedy;
  }
  return line;
}

int RunSelfCheckCommand() {
  auto manager = NewVAROManager();
  bool failed = false;
  for (const auto& r : RunSelfCheck(*manager)) {
    std::printf("%s\n", FormatCheckLine(r).c_str());
    std::fflush(stdout);
    failed = failed || r.level == CheckLevel::kFail;
  }
  return failed ? 1 : 0;
}

}  // namespace varo
