/*
 * Opens libcurl at run time, fills a table of function pointers and initialises the library, all
 * inside one call_once. The outcome, good or bad, is kept in statics, so later callers get the
 * same table or the same error without another attempt. The loaded flag is separate, so
 * CurlLibraryLoaded can answer without triggering a load.
 */
#include "net/curl_library.h"

#include <atomic>
#include <mutex>
#include <string>

#include "core/shared_library.h"

namespace varo::net {
namespace {

// Atomic because CurlLibraryLoaded reads it without passing through call_once.
std::atomic<bool> g_loaded{false};

}  // namespace

Result<const CurlLibrary*> LoadCurlLibrary() {
  static std::once_flag once;
  static CurlLibrary lib{};
  static Error failure;
  std::call_once(once, [] {
    auto so = SharedLibrary::Open("libcurl", {"libcurl.so.4"});
    if (!so) {
      failure = so.error();
      return;
    }
    so->Bind("curl_global_init", lib.global_init);
    so->Bind("curl_easy_init", lib.easy_init);
    so->Bind("curl_easy_cleanup", lib.easy_cleanup);
    so->Bind("curl_easy_reset", lib.easy_reset);
    so->Bind("curl_easy_setopt", lib.easy_setopt);
    so->Bind("curl_easy_perform", lib.easy_perform);
    so->Bind("curl_easy_getinfo", lib.easy_getinfo);
    so->Bind("curl_easy_strerror", lib.easy_strerror);
    so->Bind("curl_slist_append", lib.slist_append);
    so->Bind("curl_slist_free_all", lib.slist_free_all);
    // One check covers all the Bind calls above and must come before the first use of a pointer
    // from the table.
    if (Error err = so->BindError()) {
      failure = err;
      return;
    }
    // The library stays loaded for the life of the process.
    if (CURLcode rc = lib.global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      failure = Error("cannot initialise libcurl: " + std::string(lib.easy_strerror(rc)));
      return;
    }
    // Set last, so it stays false when opening, binding or initialising failed.
    g_loaded = true;
  });
  if (failure) return failure;
  return &lib;
}

bool CurlLibraryLoaded() { return g_loaded.load(); }

}  // namespace varo::net
