/*
 * Loads a library by trying names in order, then looks up its functions. Callers Open, Bind each
 * function, and check BindError before calling any, since a missing one is left null.
 */
#include "core/shared_library.h"

#include <dlfcn.h>

namespace varo {

Result<SharedLibrary> SharedLibrary::Open(const std::string& what, std::initializer_list<const char*> sonames) {
  std::string reason;
  for (const char* soname : sonames) {
    if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return SharedLibrary(what, soname, handle);
    // Read at once, because a later dl call can replace the message; only the first name's reason
    // is reported.
    const char* why = dlerror();
    if (reason.empty()) reason = why ? why : std::string(soname) + " not found";
  }
  return Error("cannot load " + what + ": " + reason);
}

void* SharedLibrary::Symbol(const char* name) const { return dlsym(handle_, name); }

Error SharedLibrary::BindError() const {
  if (missing_.empty()) return {};
  return Error("cannot load " + what_ + ": missing function " + missing_);
}

}  // namespace varo
