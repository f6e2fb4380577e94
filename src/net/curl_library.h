// libcurl, loaded on first use. The program is linked without libcurl so
// that starting it does not map libcurl and the dozen libraries it pulls in;
// the cloud client opens "libcurl.so.4" the first time it sends a request
// and resolves the few functions it calls.
#pragma once

#include <curl/curl.h>

#include "core/error.h"

namespace varo::net {

struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_reset) easy_reset;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
};

// The loaded library; loads and initialises it once per process. Fails when
// the library or one of its functions is missing.
Result<const CurlLibrary*> LoadCurlLibrary();

// Whether libcurl has been loaded into this process yet.
bool CurlLibraryLoaded();

}  // namespace varo::net
