#include "net/curl_library.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace varo::net {
namespace {

std::atomic<bool> g_loaded{false};

template <class F>
bool Resolve(void* handle, const char* name, F& out, std::string& missing) {
  out = reinterpret_cast<F>(dlsym(handle, name));
  if (!out && missing.empty()) missing = name;
  return out != nullptr;
}

}  // namespace

Result<const CurlLibrary*> LoadCurlLibrary() {
  static std::once_flag once;
  static CurlLibrary lib{};
  static Error failure;
  std::call_once(once, [] {
    void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      failure = Error(std::string("cannot load libcurl: ") + (why ? why : "libcurl.so.4 not found"));
      return;
    }
    std::string missing;
    Resolve(handle, "curl_global_init", lib.global_init, missing);
    Resolve(handle, "curl_easy_init", lib.easy_init, missing);
    Resolve(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
    Resolve(handle, "curl_easy_reset", lib.easy_reset, missing);
    Resolve(handle, "curl_easy_setopt", lib.easy_setopt, missing);
    Resolve(handle, "curl_easy_perform", lib.easy_perform, missing);
    Resolve(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
    Resolve(handle, "curl_easy_strerror", lib.easy_strerror, missing);
    Resolve(handle, "curl_slist_append", lib.slist_append, missing);
    Resolve(handle, "curl_slist_free_all", lib.slist_free_all, missing);
    if (!missing.empty()) {
      failure = Error("cannot load libcurl: missing function " + missing);
      return;
    }
    // The library stays loaded for the life of the process.
    if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      failure = Error("cannot initialise libcurl: " + std::string(lib.easy_strerror(rc)));
      return;
    }
    g_loaded = true;
  });
  if (failure) return failure;
  return &lib;
}

bool CurlLibraryLoaded() { return g_loaded.load(); }

}  // namespace varo::net
