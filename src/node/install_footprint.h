// What an install puts into an install root (`layout`'s) other than the product's own
// folder (an operator's directory such as /data/node, /srv or a home
// directory), so that nothing of the operator's there is written over,
// renamed or deleted. The install notes in the root's footprint file
// (.install_created, one name a line, relative to the root) every node
// file and directory that did not exist yet, before it creates any of them;
// a node file that exists without being noted is the operator's. The
// install and the Compose start refuse (E3014) where such a file stands in
// a place the program writes; an operator's .env is used and kept.
// Removal deletes only what is noted: the res and data directories whole
// when the install made them (data only when asked), otherwise just the
// noted files in them and the directory when that leaves it empty; the
// root goes only when empty.
//
// An install from before the footprint named files noted at most its
// directories: where the install record names the root, the node's files
// found there are taken as the install's, except .env and the Compose
// backup, which may have been the operator's.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/install_layout.h"

namespace varo {

// True when the install root is the product's own folder, where removal
// clears everything but the installed program and the data.
bool IsProductRoot(const InstallLayout& layout);

// Before the install changes anything: the E3014 error naming the first of
// the node's files at the root that the program did not create; empty at
// the product's own folder or when there is none.
Error CheckNodeFilesInTheWay(const InstallLayout& layout);
// The same for the Compose file and its backup only, which every Compose
// start (install, restart, credential update, unlink) renames and writes:
// checked before the operation changes anything.
Error CheckComposeFilesInTheWay(const InstallLayout& layout);

// The node's names (directories and files) that do not exist at the root
// yet, to be noted once the root exists. Nothing at the product's own
// folder.
std::vector<std::string> UnclaimedNodeNames(const InstallLayout& layout);
// Notes `names` (as UnclaimedNodeNames gives them) in the footprint file,
// keeping what was noted before. Nothing at the product's own folder.
Error ClaimNodeNames(const InstallLayout& layout, const std::vector<std::string>& names);

// True when the program may write or delete the node file `path`: at the
// product's own folder always, elsewhere when it is noted or does not exist.
bool MayChangeNodeFile(const InstallLayout& layout, const std::string& path);

// Removal at a root other than the product's own folder, as above. `removed`
// hears each path deleted.
Error RemoveInstallFootprint(const InstallLayout& layout, bool removeData,
                             const std::function<void(const std::string&)>& removed);

}  // namespace varo
