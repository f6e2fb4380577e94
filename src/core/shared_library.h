// Shared libraries opened at run time instead of being linked. Starting the
// program then maps none of them: each is opened the first time a feature
// needs it, and a device without it loses that feature with a clear error
// instead of refusing to start.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/error.h"

namespace varo {

class SharedLibrary {
 public:
  // Opens the first of `sonames` that loads (RTLD_NOW | RTLD_LOCAL). The
  // library stays loaded for the life of the process. Fails with
  // "cannot load <what>: <loader's reason>" when none loads.
  static Result<SharedLibrary> Open(const std::string& what, std::initializer_list<const char*> sonames);

  // Points `fn` at the library's function `name`; remembers the first name
  // that is missing.
  template <class F>
  void Bind(const char* name, F& fn) {
    fn = reinterpret_cast<F>(Symbol(name));
    if (!fn && missing_.empty()) missing_ = name;
  }

  // Success once every Bind found its function, else
  // "cannot load <what>: missing function <name>".
  Error BindError() const;

  // The file name that was opened ("libcurl.so.4").
  const std::string& soname() const { return soname_; }

 private:
  SharedLibrary(std::string what, std::string soname, void* handle)
      : what_(std::move(what)), soname_(std::move(soname)), handle_(handle) {}
  void* Symbol(const char* name) const;

  std::string what_;
  std::string soname_;
  void* handle_ = nullptr;
  std::string missing_;
};

}  // namespace varo
