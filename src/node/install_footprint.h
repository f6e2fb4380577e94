// What an install puts into an install root other than the product's own
// folder (an operator's directory such as /data/node, /srv or a home
// directory), so that removal there deletes that and nothing of the
// operator's. The node's files have fixed names. Its res and data
// directories are deleted whole only when the install made them, which the
// install writes into the root's footprint file (.install_created, one name
// a line); where an install did not make them, or an older one recorded
// nothing, only the node's own files in them go, and the directory only
// when that leaves it empty. The root itself goes only when empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"

namespace varo {

// True when the install root is the product's own folder, where removal
// clears everything but the installed program.
bool IsProductRoot();

// Before the install makes its directories: the node directories (res,
// data) that do not exist yet. Nothing at the product's own folder.
std::vector<std::string> MissingNodeDirs();
// After it made them: adds `made` to the footprint file, keeping what an
// earlier install there recorded.
Error RecordMadeNodeDirs(const std::vector<std::string>& made);

// Removal at a root other than the product's own folder: the node's files,
// its directories as above (data only with `removeData`; kept, it stays in
// the footprint), then the root when empty. `removed` hears each path
// deleted.
Error RemoveInstallFootprint(bool removeData, const std::function<void(const std::string&)>& removed);

}  // namespace varo
