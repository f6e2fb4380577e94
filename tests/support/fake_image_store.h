// A stand-in `docker` for the image commands, keeping its image store in
// files of a temporary directory, so a test sees exactly which IDs and names
// an operation leaves behind. Installed as the "docker" of a NodeEnv's
// command factory; other programs run as they are.
//
// The store: ids (one image ID a line), tags ("NAME ID" lines), archs ("ID
// ARCH", amd64 when absent), registry ("NAME ID ARCH": what `pull` finds) and
// calls (every command line, appended). `save` writes "ID NAME" lines, the
// archive `load` reads (skipping lines that start with "#").
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/file_util.h"
#include "node/node_env.h"
#include "proc/command.h"
#include "support/temp_dir.h"

namespace varo::testsupport {

inline constexpr const char* kFakeDockerScript = R"(#!/bin/sh
ids="$STORE/ids"; tags="$STORE/tags"; archs="$STORE/archs"; registry="$STORE/registry"
touch "$ids" "$tags" "$archs" "$registry"
echo "$*" >> "$STORE/calls"
idof() { awk -v n="$1" '$1 == n { print $2 }' "$tags"; }
untag() { awk -v n="$1" '$1 != n' "$tags" > "$tags.new"; mv "$tags.new" "$tags"; }
settag() { untag "$2"; echo "$2 $1" >> "$tags"; }
addid() { grep -qx "$1" "$ids" || echo "$1" >> "$ids"; }
case "$1" in
images) cat "$ids" ;;
image)
  id=$(idof "$5"); [ -n "$id" ] || { echo "Error: No such image: $5" >&2; exit 1; }
  case "$4" in
  "{{.Id}}") echo "$id" ;;
  "{{.Architecture}}") a=$(awk -v i="$id" '$1 == i { print $2 }' "$archs"); echo "${a:-amd64}" ;;
  *) awk -v i="$id" '$2 == i' "$tags" | wc -l ;;
  esac ;;
load)
  while read -r id name; do
    case "$id" in "#"*) continue ;; esac
    addid "$id"; settag "$id" "$name"; echo "Loaded image: $name"
  done ;;
pull)
  line=$(awk -v n="$2" '$1 == n' "$registry")
  [ -n "$line" ] || { echo "Error response from daemon: pull access denied for $2" >&2; exit 1; }
  set -- $line; addid "$2"; settag "$2" "$1"; echo "$2 $3" >> "$archs" ;;
save)
  shift; for name in "$@"; do id=$(idof "$name"); [ -n "$id" ] || exit 1; echo "$id $name"; done ;;
tag) settag "$2" "$3" ;;
rmi)
  if [ "$2" = -f ]; then
    grep -vx "$3" "$ids" > "$ids.new"; mv "$ids.new" "$ids"
    awk -v i="$3" '$2 != i' "$tags" > "$tags.new"; mv "$tags.new" "$tags"
  else
    untag "$2"
  fi ;;
*) echo "unexpected: $*" >&2; exit 2 ;;
esac
)";

// "sha256:" and 64 times `c`.
inline std::string FakeImageId(char c) { return "sha256:" + std::string(64, c); }

struct FakeImageState {
  std::string ids;   // sorted, one a line
  std::string tags;  // sorted "NAME ID" lines
  bool operator==(const FakeImageState&) const = default;
};

inline std::string SortedLines(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

using FakeTags = std::vector<std::pair<std::string, std::string>>;  // name, ID

inline FakeImageState FakeImageStateOf(const std::vector<std::string>& ids, const FakeTags& tags) {
  std::vector<std::string> tagLines;
  for (const auto& [name, id] : tags) tagLines.push_back(name + " " + id);
  return {SortedLines(ids), SortedLines(tagLines)};
}

class FakeImageStore {
 public:
  FakeImageStore() {
    EXPECT_FALSE(MkdirAll(dir_ / "store", 0755));
    EXPECT_FALSE(WriteFileWithSync(dir_ / "docker", kFakeDockerScript, 0755));
  }

  // Makes `env` run this store's docker.
  void Install(NodeEnv& env) const {
    const std::string docker = dir_ / "docker";
    const std::string store = dir_ / "store";
    env.command = [docker, store](const Context& ctx, const std::string& program,
                                  const std::vector<std::string>& args) {
      auto cmd = std::make_unique<proc::Cmd>(ctx, program == "docker" ? docker : program, args);
      cmd->env.push_back("STORE=" + store);
      return cmd;
    };
  }

  void Set(const std::vector<std::string>& ids, const FakeTags& tags) const {
    std::string idText, tagText;
    for (const auto& id : ids) idText += id + "\n";
    for (const auto& [name, id] : tags) tagText += name + " " + id + "\n";
    Write("ids", idText);
    Write("tags", tagText);
  }

  // What `pull` finds: name, ID, architecture.
  void SetRegistry(const std::vector<std::vector<std::string>>& entries) const {
    std::string text;
    for (const auto& e : entries) text += e.at(0) + " " + e.at(1) + " " + e.at(2) + "\n";
    Write("registry", text);
  }

  void SetArchitecture(const std::string& id, const std::string& arch) const {
    Append("archs", id + " " + arch + "\n");
  }

  FakeImageState Read() const { return {SortedLines(Lines("ids")), SortedLines(Lines("tags"))}; }

  // Every docker command line run so far.
  std::vector<std::string> Calls() const { return Lines("calls"); }

  const TempDir& dir() const { return dir_; }

 private:
  void Write(const std::string& name, const std::string& text) const {
    EXPECT_FALSE(WriteFileWithSync(dir_ / ("store/" + name), text, 0644));
  }
  void Append(const std::string& name, const std::string& text) const {
    auto old = ReadFile(dir_ / ("store/" + name));
    Write(name, (old.ok() ? *old : std::string()) + text);
  }
  std::vector<std::string> Lines(const std::string& name) const {
    auto text = ReadFile(dir_ / ("store/" + name));
    std::vector<std::string> out;
    std::string_view rest = text.ok() ? std::string_view(*text) : std::string_view();
    while (!rest.empty()) {
      auto end = rest.find('\n');
      if (end != 0) out.emplace_back(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return out;
  }

  TempDir dir_;
};

}  // namespace varo::testsupport
