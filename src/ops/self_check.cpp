/*
 * Checks whether this host can run the node and prints the findings as text or JSON.
 * RunSelfCheckCommand calls RunSelfCheck, which gathers the Docker facts once, hands them to the
 * checks that need them and appends the results in a fixed order. Checks on files and the machine
 * go through RunCheckWithin, each on a thread of its own; one that overruns its limit becomes a
 * FAIL and its thread stays behind, which decides how the command may exit. Secrets are masked
 * only when results are formatted, so the results themselves can still hold them.
 */
#include "ops/self_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "ops/self_check_docker.h"
#include "ops/update_recovery.h"
#include "content/compose_images.h"
#include "content/embedded.h"
#include "core/error_catalog.h"
#include "core/file_util.h"
#include "core/json_util.h"
#include "core/redact.h"
#include "device/credential_file.h"
#include "device/device_id.h"
#include "device/device_model.h"
#include "device/system_sources.h"
#include "docker/output_filters.h"
#include "node/compose_command.h"
#include "node/metadata.h"
#include "node/preflight.h"
#include "proc/fd.h"
#include "node/staged_kit.h"
#include "tui/safe_text.h"
#include "varo/build_config.h"

namespace varo {

namespace {

using self_check::DockerFacts;
using self_check::kDockerLimit;
using tui::SafeLine;

// Testing a large staged archive reads all of it.
constexpr auto kArchiveTestLimit = std::chrono::minutes(5);
// Decimal megabytes, the same unit Megabytes prints, so the limit reads as "500 MB" in the
// findings.
constexpr unsigned long long kMinFreeBytes = 500ull * 1000 * 1000;
constexpr const char* kMinDockerVersion = "20.10";

// An OK result carries no remedy; Warn and Fail make the caller give one.
CheckResult Ok(std::string id, std::string name, std::string finding) {
  return {CheckLevel::kOk, std::move(id), std::move(name), std::move(finding), ""};
}
CheckResult Warn(std::string id, std::string name, std::string finding, std::string remedy) {
  return {CheckLevel::kWarn, std::move(id), std::move(name), std::move(finding), std::move(remedy)};
}
CheckResult Fail(std::string id, std::string name, std::string finding, std::string remedy) {
  return {CheckLevel::kFail, std::move(id), std::move(name), std::move(finding), std::move(remedy)};
}

// Runs a program for at most `limit`; its combined output, trimmed.
proc::CombinedResult Probe(NodeEnv& env, const std::string& program, const std::vector<std::string>& args,
                           std::chrono::steady_clock::duration limit = kDockerLimit) {
  // The limit lives in the context the command is started with, so each probe has its own and one
  // slow program does not use up the time of the next.
  auto ctx = Context::WithTimeout(Context::Background(), limit);
  proc::CombinedResult r = env.command(ctx, program, args)->CombinedOutput();
  r.output = std::string(TrimSpace(r.output));
  // On a timeout the partial output gives way to a plain sentence, for example "no answer within
  // 300 seconds" for the archive test. The error stays set, so callers that look only at err still
  // see a failure.
  if (r.err.kind() == ErrorKind::kDeadlineExceeded) {
    r.output = fmt::format("no answer within {} seconds",
                           std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  return r;
}

// First line of a command's output, or its error when it printed nothing.
std::string FirstLine(const proc::CombinedResult& r) {
  std::string_view text = r.output.empty() ? std::string_view(r.err.message()) : std::string_view(r.output);
  return SafeLine(TrimSpace(text.substr(0, text.find('\n'))));
}

// Any failed read gives the fallback, be the file absent, unreadable or refused by the 1 MiB
// limit; the caller cannot tell these apart.
std::string ReadOr(const std::string& path, std::string_view fallback) {
  auto data = ReadNodeFile(path, 1 << 20);
  return data.ok() ? *data : std::string(fallback);
}

// Free bytes on the file system that holds `path` or, when it does not
// exist yet, its nearest existing parent.
Result<unsigned long long> FreeBytes(std::string path) {
  while (!path.empty() && !PathExists(path)) path = DirName(path);
  // Should the walk up the parents end with an empty path, the root file system is measured.
  if (path.empty()) path = "/";
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return SystemError("statvfs", path, errno);
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize. The cast
  // comes before the multiplication so that the product is computed in 64 bits even where the
  // fields are narrower.
  return static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
}

// The division rounds down: 499,999,999 bytes print as "499 MB", so a value just under the 500 MB
// limit does not look as if it met it.
std::string Megabytes(unsigned long long bytes) { return fmt::format("{} MB", bytes / 1000 / 1000); }

// The build moment as seconds since the epoch, from "YYYY-MM-DDTHH:MM:SSZ"
// or with a numeric offset.
std::optional<std::time_t> BuildTimeSeconds() {
  std::string text(build::kBuildTime);
  std::tm tm{};
  const char* rest = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!rest) return std::nullopt;
  // timegm reads the fields as UTC, whatever the host's time zone is; mktime would shift the
  // result by the local offset. A numeric offset in the text is taken off further down.
  std::time_t t = ::timegm(&tm);
  // Fractions of a second are skipped, leaving rest at the zone that follows them.
  if (*rest == '.') {
    while (*++rest >= '0' && *rest <= '9') {
    }
  }
  if (*rest == 'Z' || *rest == 'z') return t;
  int h = 0, m = 0;
  char sign = 0;
  // The offset needs its colon: "+05:30" gives three fields, while "+0530" stops after two and
  // makes the build time unknown.
  if (std::sscanf(rest, "%c%2d:%2d", &sign, &h, &m) != 3 || (sign != '+' && sign != '-')) return std::nullopt;
  // A zone ahead of UTC shows a later clock time for the same moment, so its offset is subtracted:
  // 12:00:00+02:00 has off = 7200 and becomes 10:00:00 UTC.
  long off = h * 3600L + m * 60L;
  return sign == '+' ? t - off : t + off;
}

// Which Compose works, asked of both variants at once (the stand-alone one
// is a Python program that takes most of a second to start).
std::future<CheckResult> CheckComposeInBackground(NodeEnv& env, bool dockerOnPath) {
  return std::async(std::launch::async, [&env, dockerOnPath] {
    // The stand-alone probe starts first and runs beside the plugin's. A future from std::async
    // waits in its destructor, so the return for a working plugin also waits for this probe to
    // end, and no thread goes on using env afterwards.
    auto standalone = std::async(std::launch::async, [&env] { return Probe(env, "docker-compose", {"--version"}); });
    if (dockerOnPath && !Probe(env, "docker", {"compose", "version"}).err) {
      return Ok("docker.compose", "Docker Compose", "docker compose (plugin)");
    }
    if (!standalone.get().err) return Ok("docker.compose", "Docker Compose", "docker-compose (stand-alone)");
    return Fail("docker.compose", "Docker Compose", "neither 'docker compose' nor 'docker-compose' works",
                "Install the Docker Compose plugin (docker-compose-plugin) or docker-compose");
  });
}

// Adds three results on each path: docker.cli, docker.daemon and docker.version. What cannot be
// tested is a WARN marked "not checked", so one cause, such as a missing docker program, shows as
// one FAIL and not three.
void CheckDocker(const Result<std::string>& cli, const DockerFacts& facts, std::vector<CheckResult>& out) {
  if (!cli.ok()) {
    out.push_back(Fail("docker.cli", "Docker on PATH", "docker is not on PATH", std::string(ErrorMessage("E3009"))));
  } else {
    out.push_back(Ok("docker.cli", "Docker on PATH", *cli));
  }
  // The engine is judged by the facts, not by the program on PATH: if it answers, it is reported
  // as answering even when the docker.cli result is a FAIL.
  if (!facts.answering) {
    if (!cli.ok()) {
      out.push_back(
          Warn("docker.daemon", "Docker daemon", "not checked: docker is not on PATH", "Install Docker first"));
      out.push_back(
          Warn("docker.version", "Docker version", "not checked: docker is not on PATH", "Install Docker first"));
      return;
    }
    out.push_back(Fail("docker.daemon", "Docker daemon", "not answering: " + facts.notAnswering,
                       "Start Docker (systemctl start docker) and check that this user may use it"));
    out.push_back(
        Warn("docker.version", "Docker version", "not checked: the daemon is not answering", "Start Docker first"));
    return;
  }
  out.push_back(Ok("docker.daemon", "Docker daemon", "answering"));
  std::string version = SafeLine(facts.info.serverVersion);
  VersionCheck v = versionAtLeast(version, kMinDockerVersion);
  // An unreadable version proves nothing about its age, so it is only a WARN; a version that was
  // read and is too old is a FAIL.
  if (!v.parsed) {
    out.push_back(Warn("docker.version", "Docker version", fmt::format("cannot read the version \"{}\"", version),
                       fmt::format("Make sure Docker is {} or newer", kMinDockerVersion)));
  } else if (!v.atLeast) {
    out.push_back(Fail("docker.version", "Docker version",
                       fmt::format("{} is older than {}", version, kMinDockerVersion),
                       std::string(ErrorMessage("E3011"))));
  } else {
    out.push_back(Ok("docker.version", "Docker version", version));
  }
}

// Whether the engine has `ref`: on its socket, else `docker image inspect`.
bool HasImage(NodeEnv& env, const DockerFacts& facts, const std::string& ref) {
  // A yes or a no from the socket is final. Only when the request itself fails is the docker
  // program asked, and there any error, a timeout included, counts as the image being absent.
  if (facts.viaSocket) {
    if (auto has = LocalEngineHasImage(Context::Background(), ref, self_check::kSocketLimit); has.ok()) return *has;
  }
  return !Probe(env, "docker", {"image", "inspect", "--format", "{{.Id}}", ref}).err;
}

// Looks for the images where an install would find them: in the engine, then in a staged kit, then
// in the staged archive, and last in the registry. The first source that settles the matter ends
// the check, so the slow archive test runs only when nothing before it did.
void CheckImages(NodeEnv& env, std::vector<CheckResult>& out, const DockerFacts& st) {
  const std::string id = "node.images";
  const std::string name = "Node images";
  std::vector<std::string> missing;
  // Without an answering engine the missing list stays empty, which must not be read as "all
  // present". The early OK is therefore inside this block, and the staged sources are still looked
  // at below.
  if (st.answering) {
    auto refs = NodeImageReferences(env, Context::WithTimeout(Context::Background(), kDockerLimit));
    if (!refs.ok()) {
      const std::string why = refs.error().message();
      out.push_back(
          Warn(id, name,
               "cannot tell which images the Compose file names: " +
                   SafeLine(TrimSpace(std::string_view(why).substr(0, why.find('\n')))),
               "Check the Compose file and its .env: docker compose -f " + env.layout.ComposeFilePath + " config"));
      return;
    }
    for (const auto& ref : *refs) {
      if (!HasImage(env, st, ref)) missing.push_back(ref);
    }
    if (missing.empty()) {
      out.push_back(Ok(id, name, "present locally"));
      return;
    }
  }
  const std::string archive = env.layout.ImagesTarballPath;
  std::string local = st.answering ? fmt::format("{} missing locally", fmt::join(missing, ", "))
                                   : std::string("not checked locally (Docker not answering)");
  // A kit comes before the archive: once one is found, the archive is neither needed nor tested.
  // The kit's own contents are judged by the separate node.kit check.
  if (auto kit = FindInstallKit(env.layout, "")) {
    out.push_back(Ok(id, name, SafeLine(local) + "; the install loads them from the staged kit " + SafeLine(*kit)));
    return;
  }
  // Having no archive is only a WARN, because an install with network access can still pull the
  // images.
  if (!IsRegularFile(archive)) {
    out.push_back(Warn(id, name, SafeLine(local) + "; no staged archive " + archive,
                       "The install will pull the images from the registry; for an offline install stage "
                       "them as " +
                           archive));
    return;
  }
  // gzip -t unpacks the whole file and compares its checksums, hence the longer limit. A pass
  // means the compressed data is intact, not that the archive holds the images the node wants.
  auto test = Probe(env, "gzip", {"-t", archive}, kArchiveTestLimit);
  if (test.err) {
    out.push_back(Fail(id, name, fmt::format("staged archive {} is not a valid gzip: {}", archive, FirstLine(test)),
                       "Replace it with a good docker save | gzip of the node images, or delete it to pull"));
    return;
  }
  out.push_back(Ok(id, name, SafeLine(local) + "; staged archive " + archive + " is a valid gzip"));
}

// Finds out which credential the node uses, then tests that one file in steps: it exists, is a
// regular file, has mode 0600, is within the size limit and decrypts for this device. The first
// step that fails is reported and ends the check.
void CheckCredential(const NodeEnv& env, std::vector<CheckResult>& out) {
  const std::string id = "node.credential";
  const std::string name = "Credential file";
  const InstallLayout& p = env.layout;
  // A node that is not installed has no credential to judge, so this is a WARN and a check before
  // setup does not fail on it.
  if (!IsDirectory(p.InstallRoot) || !IsRegularFile(p.ComposeFilePath)) {
    out.push_back(Warn(id, name, "the node is not installed",
                       "Setup needs a master key file (Auto Provision) or this device's auth-info file "
                       "(Device Auth Credentials File)"));
    return;
  }
  // The method recorded at install, else whichever file is there. A record
  // that cannot be read (any shape, type or depth) is reported, not trusted.
  AuthMethod method;
  // A record that is simply absent passes without a word. Any other read error adds a result under
  // an id of its own, and the check goes on with method still empty.
  if (auto meta = LoadInstallationMetadata(p); meta.ok()) {
    method = meta->authMethod;
  } else if (meta.error().kind() != ErrorKind::kNotFound) {
    out.push_back(Warn("node.installation_record", "Installation record",
                       FormatError("E7002", SafeLine(meta.error().message())),
                       "Use Update Credentials, which writes the record again, or run setup again"));
  }
  // Reached without a usable record, or with one that names no method. If the auth-info file is
  // absent too, the master key path is chosen, and it is the one reported if nothing is there.
  if (method.empty()) {
    method = PathExists(p.AuthInfoPath) ? AuthMethod(AuthMethod::kAuthInfoFile)
                                        : AuthMethod(AuthMethod::kAutoProvision);
  }
  const std::string& path = method == AuthMethod::kAuthInfoFile ? p.AuthInfoPath : p.MasterKeyPath;
  // The agent can write res/: the file is opened once, without following a
  // link or waiting on a FIFO, and what is judged and decrypted is what
  // that one descriptor reads, whatever is put at the path meanwhile.
  auto missing = [&] {
    out.push_back(Fail(id, name, fmt::format("{} ({}) is missing", path, SafeLine(method.String())),
                       "Use Update Credentials, or run setup again with the credential file"));
  };
  proc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link, and ENOTDIR
    // means that a parent is not a directory. Both count as a missing credential; other errors,
    // such as a lack of rights, get the finding below.
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return missing();
    out.push_back(Fail(id, name, fmt::format("{} cannot be read: {}", path, std::strerror(errno)),
                       "Run this program as root, or give the file back to root: chown root " + path));
    return;
  }
  struct stat st {};
  // The descriptor is examined, not the path, so the type, mode and size belong to the very file
  // that is read below. A directory or a FIFO can be opened with these flags and is turned away
  // here.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return missing();
  // The match is exact: 0644 fails for being too open, and 0400 fails as well. Only the nine
  // permission bits are compared.
  if ((st.st_mode & 0777) != 0600) {
    out.push_back(
        Fail(id, name, fmt::format("{} has mode {:04o}, not 0600", path, st.st_mode & 0777), "chmod 600 " + path));
    return;
  }
  Error e;
  // The size from fstat turns an oversized file away before it is read. The read has the same
  // limit again, since a file can grow after the fstat.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxCredentialFileSize) {
    e = CodedError("E1008");
  } else if (auto data = ReadOpenDescriptor(fd.get(), path, kMaxCredentialFileSize); !data.ok()) {
    e = CodedError("E1011", data.error().message());
  } else {
    // The bytes already read are passed on, with the path beside them, so the file does not have
    // to be opened a second time.
    e = ValidateAuthBytes(path, *data, method, env.sources);
  }
  if (e) {
    out.push_back(Fail(id, name, fmt::format("{} cannot be decrypted for this device: {}", path, SafeLine(e.message())),
                       "Use Update Credentials with a credential file made for this device"));
    return;
  }
  out.push_back(
      Ok(id, name, fmt::format("{} ({}), mode 0600, decrypts for this device", path, SafeLine(method.String()))));
}

// RunSelfCheck uses the same name, so a recovery check that is cut off appears under the name it
// has when it finishes.
constexpr const char* kRecoveryCheckName = "Interrupted credential update";

// A credential update cut off earlier leaves the node with the new
// credential (or none) and its services possibly stopped until a run that
// changes the node rolls it back; the check only reports it.
CheckResult CheckRecovery(const InstallLayout& layout) {
  const std::string id = "node.recovery";
  const std::string name = kRecoveryCheckName;
  if (!RecoveryPending(layout)) return Ok(id, name, "none waits to be rolled back");
  return Warn(id, name, "a credential update was cut off and waits to be rolled back",
              "Run any operation (for example -restart), the screens, or -recover to put the previous "
              "credentials back");
}

// GetDeviceUID gives the identifier without its origin, so the origin is worked out afterwards: a
// set DEVICE_ID first, then a match with the hardware value, and otherwise the host name. A new
// source of identifiers needs a branch here, or it will be reported as the host name.
void CheckDevice(const SystemSources& sources, std::vector<CheckResult>& out) {
  const std::string id = GetDeviceUID(sources);
  const std::string env = GetenvDefault("DEVICE_ID", "");
  if (!env.empty()) {
    out.push_back(Ok("device.id", "Device ID", SafeLine(id) + " (from DEVICE_ID)"));
  } else if (auto mac = GetPrimaryMac(sources); mac.ok() && *mac == id) {
    out.push_back(Ok("device.id", "Device ID", id + " (from the hardware: wired interface or device-tree serial)"));
  } else {
    out.push_back(Warn("device.id", "Device ID", SafeLine(id) + " (from the host name)",
                       "No wired interface was found; set DEVICE_ID so that the identifier survives a "
                       "host rename"));
  }
  DeviceModelReading model = ReadDeviceModelWithSource(sources);
  if (model.source.empty()) {
    // A device without a model source reports the default: normal for
    // generic hardware, so not a warning.
    out.push_back(
        Ok("device.model", "Device model", model.model + " (the default: no board or firmware source names a model)"));
  } else {
    out.push_back(Ok("device.model", "Device model", SafeLine(model.model) + " (from " + model.source + ")"));
  }
}

// What a gzip file holds unpacked, from the length its trailer records
// (modulo 4 GiB, of the last member: `docker save | gzip` writes one),
// raised in 4 GiB steps to at least the packed size, since images do not
// shrink when compressed.
Result<unsigned long long> GzipUnpackedSize(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemError("open", path, errno);
  struct stat st {};
  unsigned char tail[4] = {};
  // A gzip member has a 10-byte header and an 8-byte trailer, so less than 18 bytes cannot be one.
  // The three steps are joined into one flag so that a single close serves success and failure
  // alike.
  const bool read = ::fstat(fd, &st) == 0 && st.st_size >= 18 && ::pread(fd, tail, 4, st.st_size - 4) == 4;
  ::close(fd);
  if (!read) return Error(path + " is too short for a gzip file");
  // The length is stored lowest byte first. The top byte is widened before the shift, because as
  // an int a value of 0x80 or more would reach the sign bit. Example: a recorded length of
  // 2,147,483,648 in a file of 3,000,000,000 bytes is too small, so one step of 4,294,967,296
  // makes it 6,442,450,944.
  unsigned long long size = tail[0] | tail[1] << 8 | tail[2] << 16 | static_cast<unsigned long long>(tail[3]) << 24;
  while (size < static_cast<unsigned long long>(st.st_size)) size += 1ull << 32;
  return size;
}

// Free space at the install root: at least 500 MB, and room for the staged
// archive's images unpacked when there is one (FAIL without, WARN without
// the 500 MB beyond).
void CheckFreeSpace(const InstallLayout& layout, std::vector<CheckResult>& out) {
  const std::string id = "disk.free";
  const std::string name = "Free space";
  const std::string root = layout.InstallRoot;
  auto free = FreeBytes(root);
  if (!free.ok()) {
    out.push_back(Warn(id, name, free.error().message(), "Check the file system of " + root));
    return;
  }
  const std::string remedy = "Free space on the file system of " + root;
  // The fixed minimum comes first and holds with or without an archive; below it the archive's
  // size no longer matters.
  if (*free < kMinFreeBytes) {
    out.push_back(Fail(id, name,
                       fmt::format("{} free at {}, need {}", Megabytes(*free), root, Megabytes(kMinFreeBytes)),
                       remedy));
    return;
  }
  const std::string archive = layout.ImagesTarballPath;
  if (!IsRegularFile(archive)) {
    out.push_back(Ok(id, name, fmt::format("{} free at {}", Megabytes(*free), root)));
    return;
  }
  // The order of the branches matters: free less than need is dealt with first, so the unsigned
  // subtraction after it cannot wrap. With 2000 MB needed, 1900 MB free is a FAIL, 2300 MB is a
  // WARN because 300 MB would be left, and 2500 MB is OK.
  auto need = GzipUnpackedSize(archive);
  if (!need.ok()) {
    out.push_back(Warn(id, name, fmt::format("{} free at {}; {}", Megabytes(*free), root, need.error().message()),
                       "Replace the staged archive with a good docker save | gzip of the node images"));
  } else if (*free < *need) {
    out.push_back(
        Fail(id, name,
             fmt::format("{} free at {}, the staged images need {} unpacked", Megabytes(*free), root, Megabytes(*need)),
             remedy));
  } else if (*free - *need < kMinFreeBytes) {
    out.push_back(Warn(id, name,
                       fmt::format("{} free at {}: {} left once the staged images ({}) are unpacked", Megabytes(*free),
                                   root, Megabytes(*free - *need), Megabytes(*need)),
                       remedy));
  } else {
    out.push_back(
        Ok(id, name,
           fmt::format("{} free at {}, the staged images need {} unpacked", Megabytes(*free), root, Megabytes(*need))));
  }
}

// A name server in resolv.conf: without one the node finds no cloud service.
CheckResult CheckNameServer(const SystemSources& sources) {
  const std::string path = WithRealMachineDefaults(sources).etcRoot + "/resolv.conf";
  const std::string id = "network.dns";
  const std::string name = "Name server";
  const std::string remedy =
      "Add a name server (a line \"nameserver <address>\") to /etc/resolv.conf, or set one "
      "through the network's configuration (systemd-resolved, NetworkManager, DHCP)";
  auto text = ReadFile(path, 1 << 20);
  if (!text.ok()) return Warn(id, name, fmt::format("{} cannot be read: {}", path, text.error().message()), remedy);
  std::vector<std::string> servers;
  std::string_view rest = *text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = TrimSpace(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // The keyword must be followed by a space or a tab, so "nameservers x" does not count. The
    // line was trimmed before, so a bare keyword has exactly ten characters and is skipped before
    // line[10] is looked at.
    if (line.substr(0, 10) != "nameserver" || line.size() == 10 || (line[10] != ' ' && line[10] != '\t')) continue;
    std::string_view address = TrimSpace(line.substr(10));
    // Cuts off whatever follows the address, such as a trailing comment. If a comment sign comes
    // straight after the keyword's blanks, nothing is left and the line is ignored.
    address = address.substr(0, address.find_first_of(" \t#;"));
    if (!address.empty()) servers.push_back(SafeLine(address));
  }
  if (servers.empty()) return Warn(id, name, "no name server in " + path, remedy);
  // Only the entries are listed; no server is contacted, so an OK does not say that names resolve.
  return Ok(id, name, fmt::format("{} ({})", fmt::join(servers, ", "), path));
}

// The program cannot run before it was built, so an earlier time proves the clock wrong. A later
// time proves little, which is why the OK text says only "not before". An unknown build time is no
// fault of the host and passes.
void CheckClock(std::vector<CheckResult>& out) {
  auto built = BuildTimeSeconds();
  std::time_t now = std::time(nullptr);
  if (!built) {
    out.push_back(Ok("clock", "Clock", "build time unknown; not compared"));
  } else if (now < *built) {
    out.push_back(Fail("clock", "Clock",
                       fmt::format("the clock is before the program's build time {}", build::kBuildTime),
                       "Set the clock (timedatectl set-ntp true, or date -s); TLS certificate checks need it"));
  } else {
    out.push_back(Ok("clock", "Clock", fmt::format("not before the program's build time {}", build::kBuildTime)));
  }
}

}  // namespace

Result<std::vector<std::string>> NodeImageReferences(NodeEnv& env, const Context& ctx) {
  const InstallLayout& p = env.layout;
  const auto getenv = [](const char* name) { return std::getenv(name); };
  // Without a readable .env the built-in text supplies the values, so the references can be worked
  // out before an install too.
  const std::string envText = ReadOr(p.EnvFilePath, content::EnvFileContent());
  // An installed Compose file naming no image at all (edited beyond
  // recognition), or none installed: the images the program installs.
  auto installed = ReadNodeFile(p.ComposeFilePath, 1 << 20);
  const bool own = installed.ok() && !ImagesInComposeConfig(*installed).empty();
  const std::string compose = own ? *installed : std::string(content::ComposeTemplate());
  if (auto refs = ResolveComposeImages(compose, envText, getenv)) return *refs;
  // Forms only Compose reads for sure: it is asked, as the install asks it.
  if (!own) return Error("the .env file sets an image in a form only Compose reads, and no Compose file is installed");
  // The config command prints the file with its variables filled in, so the same parser that
  // looked at the raw file can now read final image names.
  auto resolved = ComposeCmd(env, ctx, {"-f", p.ComposeFilePath, "config"})->Output();
  if (!resolved.ok()) return resolved.error();
  std::vector<std::string> refs = ImagesInComposeConfig(*resolved);
  if (refs.empty()) return Error("Compose names no image in " + p.ComposeFilePath);
  return refs;
}

namespace {

// What a check on the machine's own files and calls may take; the image
// check may test a large staged archive, and asks Docker about each image.
constexpr std::chrono::milliseconds kCheckLimit = std::chrono::seconds(15);
// Seven minutes: the archive test can use its full five and still leaves two for the questions to
// Docker. With a smaller sum this limit could end the check before gzip's own limit gives its
// finding.
constexpr std::chrono::milliseconds kImagesCheckLimit = kArchiveTestLimit + std::chrono::minutes(2);
// Verifying a staged kit reads all of it, as testing an archive does.
constexpr std::chrono::milliseconds kKitCheckLimit = kArchiveTestLimit;

}  // namespace

// Runs one check on a thread of its own and waits at most limit for it. A C++ thread cannot be
// stopped from outside, so one that is late is left running and its results are dropped. The check
// must own or outlive what it uses, and must not let an exception escape, which would end the
// program.
SelfCheckReport RunCheckWithin(std::chrono::milliseconds limit, const std::string& id, const std::string& name,
                               SelfCheckStep check) {
  struct Run {
    std::mutex mu;
    std::condition_variable ended;
    bool done = false;
    std::vector<CheckResult> found;
  };
  // Shared ownership, because either side may finish last: after a timeout this function returns
  // while the thread still needs the mutex and the fields.
  auto run = std::make_shared<Run>();
  std::thread([run, check = std::move(check)] {
    // The check fills a vector of its own without holding the lock. Were it to hold the lock while
    // working, wait_for could not take the mutex back at the timeout and a hung check would hang
    // the caller too.
    std::vector<CheckResult> found;
    check(found);
    std::lock_guard lock(run->mu);
    run->found = std::move(found);
    run->done = true;
    run->ended.notify_all();
  }).detach();
  std::unique_lock lock(run->mu);
  // The predicate covers a check that ended before the wait began, and wake-ups without cause.
  // Once done is set the thread does not touch found again, so it can be moved out.
  if (run->ended.wait_for(lock, limit, [&] { return run->done; })) return {std::move(run->found), false};
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return {{Fail(id, name, FormatError("E9006", fmt::format("{} did not finish within {} s", name, seconds)),
                "Look for a hung file system, device or program on this host, then run -check again")},
          true};
}

// Each check is waited for before the next begins, so the results keep this order and the limits
// of several hung checks add up. leaveOut is looked at for docker.compose and for the checks
// started through within; the other results are added whatever it lists.
SelfCheckReport RunSelfCheck(NodeEnv& env, std::span<const std::string_view> leaveOut) {
  SelfCheckReport report;
  std::vector<CheckResult>& out = report.results;
  auto runs = [leaveOut](std::string_view id) {
    return std::find(leaveOut.begin(), leaveOut.end(), id) == leaveOut.end();
  };
  const Result<std::string> cli = proc::LookPath("docker");
  std::future<CheckResult> compose;
  // Started before the Docker facts are gathered, so that the two waits overlap. The result is
  // collected further down, where it belongs in the order.
  if (runs("docker.compose")) compose = CheckComposeInBackground(env, cli.ok());
  const DockerFacts docker = self_check::GatherDockerFacts(env, cli.ok());
  auto within = [&report, &runs](std::chrono::milliseconds limit, const char* id, const char* name,
                                 SelfCheckStep check) {
    if (!runs(id)) return;
    SelfCheckReport one = RunCheckWithin(limit, id, name, std::move(check));
    for (CheckResult& r : one.results) report.results.push_back(std::move(r));
    report.checksLeftRunning = report.checksLeftRunning || one.checksLeftRunning;
  };
  // The checks below run on their own threads: what they use outlives
  // them when they are cut off (the facts are copied, the environment is
  // the program's until it exits).
  CheckDocker(cli, docker, out);
  // A future that was never assigned is not valid, and get on it is not allowed; that is the state
  // when docker.compose is left out.
  if (compose.valid()) out.push_back(compose.get());
  within(kImagesCheckLimit, "node.images", "Node images",
         [&env, docker](std::vector<CheckResult>& o) { CheckImages(env, o, docker); });
  within(kKitCheckLimit, "node.kit", "Install kit", [&env](std::vector<CheckResult>& o) {
    // CheckStagedKit may give nothing, and then the report has no node.kit line at all.
    if (auto kit = CheckStagedKit(env.layout)) o.push_back(std::move(*kit));
  });
  // These three run on the calling thread, with no limit from RunCheckWithin, and work from the
  // facts gathered above.
  out.push_back(self_check::CheckContainerRestarts(docker, std::time(nullptr)));
  out.push_back(self_check::CheckLogRotation(env, docker));
  out.push_back(self_check::CheckProxy(docker, [](const char* name) { return std::getenv(name); }));
  within(kCheckLimit, "node.credential", "Credential file",
         [&env](std::vector<CheckResult>& o) { CheckCredential(env, o); });
  within(kCheckLimit, "node.recovery", kRecoveryCheckName,
         [&env](std::vector<CheckResult>& o) { o.push_back(CheckRecovery(env.layout)); });
  within(kCheckLimit, "device.id", "Device ID", [&env](std::vector<CheckResult>& o) { CheckDevice(env.sources, o); });
  within(kCheckLimit, "network.dns", "Name server",
         [&env](std::vector<CheckResult>& o) { o.push_back(CheckNameServer(env.sources)); });
  within(kCheckLimit, "disk.free", "Free space",
         [&env](std::vector<CheckResult>& o) { CheckFreeSpace(env.layout, o); });
  within(kCheckLimit, "clock", "Clock", [](std::vector<CheckResult>& o) { CheckClock(o); });
  return report;
}

std::string FormatCheckLine(const CheckResult& r) {
  // Levels are padded to four characters so that the names line up.
  const char* level = r.level == CheckLevel::kOk ? "OK  " : r.level == CheckLevel::kWarn ? "WARN" : "FAIL";
  // Findings quote files, settings and Docker's answers: secrets masked.
  const std::string finding = RedactSecrets(r.finding);
  std::string line = fmt::format("{} {}: {}", level, r.name, finding);
  if (r.level != CheckLevel::kOk && !r.remedy.empty()) {
    // Avoids a doubled full stop: "cannot be read" becomes "cannot be read. Remedy: ...", while a
    // finding that already ends in "." or "?" gets only the blank.
    bool sentenceEnds = !finding.empty() && (finding.back() == '.' || finding.back() == '?');
    line += (sentenceEnds ? " Remedy: " : ". Remedy: ") + RedactSecrets(r.remedy);
  }
  return line;
}

// Only a FAIL makes the status 1; warnings alone, or an empty list, give 0.
int SelfCheckExitStatus(const std::vector<CheckResult>& results) {
  for (const auto& r : results) {
    if (r.level == CheckLevel::kFail) return 1;
  }
  return 0;
}

std::string SelfCheckJson(const std::vector<CheckResult>& results) {
  OrderedJson checks = OrderedJson::array();
  for (const auto& r : results) {
    // Unlike the text line, which leaves the remedy off an OK result, each object has the remedy
    // field, empty when there is none.
    OrderedJson check{{"id", r.id},
                      {"name", r.name},
                      {"level", r.level == CheckLevel::kOk     ? "OK"
                                : r.level == CheckLevel::kWarn ? "WARN"
                                                               : "FAIL"},
                      {"finding", RedactSecrets(r.finding)},
                      {"remedy", RedactSecrets(r.remedy)}};
    // The key is left out when there is nothing to list, so a reader of the JSON must treat it as
    // optional.
    if (!r.verified.empty()) {
      OrderedJson lines = OrderedJson::array();
      for (const auto& line : r.verified) lines.push_back(RedactSecrets(line));
      check["verified"] = std::move(lines);
    }
    checks.push_back(std::move(check));
  }
  OrderedJson j = OrderedJson::object();
  j["checks"] = std::move(checks);
  j["exit_status"] = SelfCheckExitStatus(results);
  // Findings quote outside text: file contents, Docker's answers.
  return DumpJsonControlsEscaped(j, 2) + "\n";
}

int RunSelfCheckCommand(NodeEnv& env, bool json) {
  const SelfCheckReport report = RunSelfCheck(env);
  const std::vector<CheckResult>& results = report.results;
  std::string text;
  if (json) {
    text = SelfCheckJson(results);
  } else {
    for (const auto& r : results) {
      text += FormatCheckLine(r) + "\n";
      // Five blanks, the width of the level and the space after it, put these lines under the
      // check's name.
      for (const auto& line : r.verified) text += "     " + RedactSecrets(line) + "\n";
    }
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The flush has to come before the _exit below, which does not write out stdio buffers; without
  // it the report could be lost when stdout is a pipe or a file.
  std::fflush(stdout);
  const int status = SelfCheckExitStatus(results);
  // A hung check still holds its thread (in a read of a FIFO, a hung mount):
  // nothing is left to do, and the ordinary exit would tear down what it uses.
  if (report.checksLeftRunning) ::_exit(status);
  return status;
}

}  // namespace varo
