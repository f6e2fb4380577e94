/*
 * Sends HTTP requests through one reused libcurl handle and follows redirects in its own loop. Do
 * and DoOnce both enter Send, which holds the mutex for the whole chain, fixes the deadlines once
 * and calls PerformOne for each hop. PerformOne sets up the handle, runs the transfer and turns
 * libcurl's result into a response or a worded error. During the transfer the callbacks fill the
 * response through a Transfer record on PerformOne's stack. Cookies of a hop enter the jar before
 * the next hop is prepared, so a redirect can set a cookie that its target receives.
 */
#include "net/http_client.h"

#include <cerrno>
#include <memory>
#include <optional>

#include "core/json_util.h"
#include "net/curl_library.h"

namespace varo::net {

using Clock = std::chrono::steady_clock;

// Absolute points in time, taken once in Send and shared by all hops, so a redirect does not
// restart the clock.
struct HttpClient::Deadlines {
  Clock::time_point client;                  // start + client time-out
  std::optional<Clock::time_point> context;  // the caller's deadline, if any
};

namespace {

// "Get", "Post", ... as the operation word of a transport error.
std::string OpWord(const std::string& method) {
  std::string op = AsciiLower(method);
  if (!op.empty()) op[0] = static_cast<char>(op[0] - 'a' + 'A');
  return op;
}

Error TransportError(const HttpRequest& req, const std::string& url, const std::string& reason,
                     ErrorKind kind = ErrorKind::kGeneric) {
  return Error(OpWord(req.method) + " \"" + url + "\": " + reason, kind);
}

bool IsRedirectStatus(int s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// State that libcurl hands back to the callbacks as their user pointer; it has to outlive
// easy_perform.
struct Transfer {
  HttpResponse* response;
  const Context* ctx;
  Clock::time_point clientDeadline;
  bool headersDone = false;
  bool tooLarge = false;
};

// Receives one header line per call, not NUL-terminated, hence the length-bound view. Returning
// the full size tells libcurl to go on.
size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line starts a new header block, for instance after an interim 100 answer, so
    // what the previous block left is dropped.
    t->response->headers.clear();
    t->headersDone = false;
    std::size_t sp = line.find(' ');
    // "HTTP/1.1 404 Not Found" gives the three characters after the first space, 404; a line
    // without a space gives 0.
    t->response->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    t->headersDone = true;
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    t->response->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // The body may reach exactly 64 MiB. Taking fewer bytes than offered makes libcurl stop with
  // CURLE_WRITE_ERROR, and tooLarge tells PerformOne why.
  if (t->response->body.size() + size * n > kMaxBodyBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->response->body.append(data, size * n);
  return size * n;
}

// Called by libcurl during the transfer (at least once a second while idle);
// a non-zero answer aborts it.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Lets a cancellation by the caller end a transfer that is still running, which libcurl's own
  // time-out would not notice.
  return (t->ctx->Done() || Clock::now() >= t->clientDeadline) ? 1 : 0;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (AsciiLower(k) == AsciiLower(name)) return v;
  }
  // An absent header and one with an empty value look the same to the caller.
  return "";
}

// Needed for headers that may repeat, such as Set-Cookie; the order of arrival is kept.
std::vector<std::string> HttpResponse::HeaderValues(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (AsciiLower(k) == AsciiLower(name)) out.push_back(v);
  }
  return out;
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)) {
  // A zero or negative time-out means the default of 30 seconds, not an unlimited wait.
  if (options_.timeout.count() <= 0) options_.timeout = std::chrono::seconds(30);
}

HttpClient::~HttpClient() {
  if (easy_) {
    // A handle exists only if the library was loaded before, so this fetches the loaded one and
    // does not load libcurl just to shut down.
    if (auto lib = LoadCurlLibrary(); lib.ok()) (*lib)->easy_cleanup(easy_);
  }
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) { return Send(ctx, request, true); }

Result<HttpResponse> HttpClient::DoOnce(const Context& ctx, const HttpRequest& request) {
  return Send(ctx, request, false);
}

Result<HttpResponse> HttpClient::Send(const Context& ctx, const HttpRequest& request, bool followAndJar) {
  // Held across all hops, so a second caller waits for the whole chain and not just for one
  // transfer.
  std::lock_guard lock(mu_);
  Deadlines deadlines{Clock::now() + options_.timeout, ctx.Deadline()};
  HttpRequest current = request;
  auto parsed = ParseUrl(current.url);
  if (!parsed.ok()) return parsed.error();
  Url url = *parsed;
  for (int requests = 1;; ++requests) {
    auto result = PerformOne(ctx, current, url, followAndJar, deadlines);
    // Errors, final answers and, for DoOnce, redirects leave here unchanged.
    if (!result.ok() || !followAndJar || !IsRedirectStatus(result->status)) return result;
    std::string location = result->Header("Location");
    // A redirect status without a Location cannot be followed, so the answer itself is the result.
    if (location.empty()) return result;
    auto ref = ParseUrl(location);
    if (!ref.ok()) {
      return TransportError(current, current.url,
                            "failed to parse Location header \"" + location + "\": " + ref.error().message());
    }
    // Kept because url is overwritten next and the origins before and after must be compared.
    const Url from = url;
    // A relative Location is resolved against the URL of this hop, not against the first one of
    // the chain.
    url = ResolveReference(url, *ref);
    url.fragment.clear();
    std::string next = url.String();
    if (!SameOrigin(url, from)) {
      // Credentials belong to the origin they were given for: another host,
      // port or scheme (https to http above all) gets none of them. The
      // jar's own cookies follow their own scope.
      std::erase_if(current.headers, [](const auto& h) {
        std::string k = AsciiLower(h.first);
        return k == "authorization" || k == "proxy-authorization" || k == "cookie";
      });
    }
    // With a limit of 10, nine redirects are followed and the one in the tenth answer is refused.
    // The error names the URL that was not requested.
    if (requests >= kMaxChainRequests) return TransportError(current, next, options_.redirectLimitText);
    int status = result->status;
    // 307 and 308 keep method and body, and HEAD stays HEAD on every redirect.
    if ((status == 301 || status == 302 || status == 303) && current.method != "HEAD") {
      // The redirected request is a GET without the original body.
      current.method = "GET";
      current.body.clear();
      std::erase_if(current.headers, [](const auto& h) {
        std::string k = AsciiLower(h.first);
        return k == "content-type" || k == "content-length";
      });
    }
    current.url = next;
  }
}

Result<HttpResponse> HttpClient::PerformOne(const Context& ctx, const HttpRequest& req, const Url& url, bool useJar,
                                            const Deadlines& deadlines) {
  std::string urlText = url.String();
  if (options_.fault) {
    // Runs once per hop, before the scheme check and before libcurl is loaded; the hook's error
    // kind is passed on.
    if (Error e = options_.fault(req)) return TransportError(req, urlText, e.message(), e.kind());
  }
  if (url.scheme != "http" && url.scheme != "https") {
    return TransportError(req, urlText, "unsupported protocol scheme \"" + url.scheme + "\"");
  }
  // Names the cause of a stop: first the caller's context if it is done, then whichever deadline
  // comes first. On a tie the caller's deadline is named.
  auto deadlineError = [&]() -> Error {
    if (ctx.Done()) return TransportError(req, urlText, ctx.Err().message(), ctx.Err().kind());
    if (deadlines.context && *deadlines.context <= deadlines.client) {
      return TransportError(req, urlText, "context deadline exceeded", ErrorKind::kDeadlineExceeded);
    }
    return TransportError(req, urlText, "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                          ErrorKind::kTimeout);
  };
  Clock::time_point end = deadlines.client;
  if (deadlines.context && *deadlines.context < end) end = *deadlines.context;
  // Time left until the earlier deadline. With a 30 s client time-out, a 5 s context and 2 s spent
  // on an earlier hop, about 3000 ms remain.
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  // Less than a millisecond truncates to 0 and counts as expired.
  if (ctx.Done() || remaining.count() <= 0) return deadlineError();

  auto libResult = LoadCurlLibrary();
  if (!libResult.ok()) return TransportError(req, urlText, libResult.error().message());
  const CurlLibrary& lib = **libResult;
  if (!easy_) {
    easy_ = lib.easy_init();
    if (!easy_) return TransportError(req, urlText, "cannot create HTTP handle");
  }
  CURL* h = easy_;
  // Clears the options of the previous request but keeps open connections for reuse, so every
  // option has to be set again below.
  lib.easy_reset(h);

  HttpResponse response;
  response.finalUrl = urlText;
  Transfer transfer{&response, &ctx, deadlines.client};
  char errbuf[CURL_ERROR_SIZE] = {0};

  // The header list lives until the transfer is over.
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> headers(nullptr, lib.slist_free_all);
  auto addHeader = [&](const std::string& line) {
    // Append returns the head of the grown list, or null on failure, in which case the old list
    // stays owned as it was. The release before reset is needed because the new list contains the
    // old nodes, which reset would otherwise free.
    curl_slist* grown = lib.slist_append(headers.get(), line.c_str());
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  bool hasContentType = false;
  for (const auto& [k, v] : req.headers) {
    addHeader(k + ": " + v);
    if (AsciiLower(k) == "content-type") hasContentType = true;
  }
  // Looked up for this hop's URL, so each redirect target gets only the cookies in its own scope.
  std::string cookie = useJar ? jar_.CookieHeader(url) : "";
  if (!cookie.empty()) addHeader("Cookie: " + cookie);
  // No "Expect: 100-continue" round trip, no default form content type.
  addHeader("Expect:");
  if (!hasContentType) addHeader("Content-Type:");

  lib.easy_setopt(h, CURLOPT_URL, urlText.c_str());
  lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for time-outs, which would disturb a program with several
  // threads.
  lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Send follows redirects itself, so libcurl must return them as ordinary answers.
  lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // At least 1, because libcurl takes 0 as no time-out at all.
  lib.easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long>(1, remaining.count())));
  lib.easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
  lib.easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
  lib.easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  // libcurl calls the progress function only when this is switched off; without it OnProgress
  // would never run.
  lib.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  lib.easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, options_.insecureSkipVerify ? 0L : 1L);
  // The value 2 makes libcurl check that the certificate matches the host name.
  lib.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, options_.insecureSkipVerify ? 0L : 2L);
  if (!options_.caFile.empty()) lib.easy_setopt(h, CURLOPT_CAINFO, options_.caFile.c_str());
  if (req.method == "GET") {
    lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "HEAD") {
    lib.easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
      // The explicit size lets a body contain NUL bytes. libcurl does not copy POSTFIELDS, so
      // req.body must stay unchanged during the transfer.
      lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
      lib.easy_setopt(h, CURLOPT_POSTFIELDS, req.body.c_str());
    }
    // Setting POSTFIELDS selects POST; this replaces only the method word, so PUT or PATCH sends
    // its body the same way.
    if (req.method != "POST") lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  CURLcode rc = lib.easy_perform(h);
  long osErrno = 0;
  lib.easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  // The handle must not keep pointers into this frame.
  lib.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  lib.easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  // Done before the result code is looked at, so cookies count even when the body fails
  // afterwards.
  if (useJar) {
    std::vector<Cookie> cookies;
    for (const std::string& line : response.HeaderValues("Set-Cookie")) {
      if (auto c = ParseSetCookie(line)) cookies.push_back(std::move(*c));
    }
    if (!cookies.empty()) jar_.SetCookies(url, cookies);
  }
  if (rc == CURLE_OK) return response;

  // The error buffer stays empty when libcurl has no specific text; then the general text for the
  // code is used.
  std::string detail = errbuf[0] ? std::string(errbuf) : std::string(lib.easy_strerror(rc));
  Error failure;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      failure = TransportError(req, urlText, "dial tcp: lookup " + url.Hostname() + ": no such host",
                               ErrorKind::kDnsFailure);
      break;
    case CURLE_COULDNT_CONNECT: {
      // Fills in the scheme's default port so that the message names the address in full.
      std::string port = url.Port().empty() ? (url.scheme == "https" ? "443" : "80") : url.Port();
      std::string addr = "dial tcp " + url.Hostname() + ":" + port + ": connect: ";
      failure = osErrno == ECONNREFUSED
                    ? TransportError(req, urlText, addr + "connection refused", ErrorKind::kConnectionRefused)
                    : TransportError(req, urlText, addr + (osErrno ? ErrnoText(static_cast<int>(osErrno)) : detail));
      break;
    }
    case CURLE_OPERATION_TIMEDOUT:
    // The time-out option ends in the first code and OnProgress in the second; both mean a
    // deadline or a cancellation, so deadlineError decides which.
    case CURLE_ABORTED_BY_CALLBACK: failure = deadlineError(); break;
    case CURLE_PEER_FAILED_VERIFICATION:
      failure = TransportError(req, urlText, "tls: failed to verify certificate: x509: " + detail, ErrorKind::kTls);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      failure = TransportError(req, urlText, "tls: handshake failure: " + detail, ErrorKind::kTls);
      break;
    case CURLE_WRITE_ERROR:
      failure = TransportError(req, urlText, transfer.tooLarge ? "response body too large" : detail);
      break;
    default: failure = TransportError(req, urlText, detail); break;
  }
  // A failure after the final answer's header arrived is a body read error:
  // the status is known and the caller decides what a short body means.
  if (transfer.headersDone && response.status >= 200 && !IsRedirectStatus(response.status)) {
    if (rc == CURLE_OPERATION_TIMEDOUT || rc == CURLE_ABORTED_BY_CALLBACK) {
      Error e = deadlineError();
      std::string why = e.kind() == ErrorKind::kTimeout
                            ? "context deadline exceeded (Client.Timeout or context cancellation while reading body)"
                            : e.message().substr(e.message().rfind(": ") + 2);
      failure = Error(why, e.kind());
    } else {
      failure = Error(failure.message().substr(failure.message().find("\": ") + 3), failure.kind());
    }
    response.bodyError = failure;
    // Counts as a successful result with the part of the body received so far, so callers have to
    // look at bodyError as well.
    return response;
  }
  return failure;
}

}  // namespace varo::net
