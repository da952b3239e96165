#include "core/http/transfer.hpp"

#include <curl/curl.h>
#if !defined(MIVRA_CURL_LINKED)
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/http/limits.hpp"
#include "core/platform/env.hpp"
#include "core/platform/signals.hpp"
#include "core/utils/strings.hpp"

namespace mivra::core::http {
namespace {

// libcurl and the dozens of libraries behind it are loaded on the first
// request only: commands that never touch the network (help, version,
// configure, the packer, Gradle runs) start without paying for them. A build
// that links libcurl in (MIVRA_CURL_LINKED: the static Windows program) fills
// the same table from the linked functions.
struct CurlApi {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

Result<const CurlApi*> LoadCurl() {
  static CurlApi api;
  static std::optional<Error> load_error;
  static std::once_flag once;
  std::call_once(once, [] {
#if defined(MIVRA_CURL_LINKED)
    api.global_init = curl_global_init;
    api.easy_init = curl_easy_init;
    api.easy_cleanup = curl_easy_cleanup;
    api.easy_reset = curl_easy_reset;
    api.easy_setopt = curl_easy_setopt;
    api.easy_perform = curl_easy_perform;
    api.easy_getinfo = curl_easy_getinfo;
    api.easy_strerror = curl_easy_strerror;
    api.slist_append = curl_slist_append;
    api.slist_free_all = curl_slist_free_all;
#else
    // Linux names the library by its ABI version, macOS by its install name.
    void* lib = nullptr;
    std::string reasons;
    for (const char* name : {"libcurl.so.4", "libcurl.4.dylib", "libcurl.dylib"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      if (!reasons.empty()) reasons += "; ";
      reasons += dlerror();
    }
    if (!lib) {
      load_error = Errorf("http: cannot load libcurl: {}", reasons);
      return;
    }
    bool ok = true;
    auto get = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      ok = ok && fn != nullptr;
    };
    get(api.global_init, "curl_global_init");
    get(api.easy_init, "curl_easy_init");
    get(api.easy_cleanup, "curl_easy_cleanup");
    get(api.easy_reset, "curl_easy_reset");
    get(api.easy_setopt, "curl_easy_setopt");
    get(api.easy_perform, "curl_easy_perform");
    get(api.easy_getinfo, "curl_easy_getinfo");
    get(api.easy_strerror, "curl_easy_strerror");
    get(api.slist_append, "curl_slist_append");
    get(api.slist_free_all, "curl_slist_free_all");
    if (!ok) {
      load_error = Error("http: libcurl lacks a function this program needs");
      return;
    }
#endif
    api.global_init(CURL_GLOBAL_DEFAULT);
  });
  if (load_error) return *load_error;
  return &api;
}

struct Transfer {
  const Request* request = nullptr;
  Response response;
  std::optional<Error> sink_error;
  uint64_t received = 0;   // body bytes of the current response
  bool too_large = false;  // the body went past the request's limit
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after a redirect or a 100 Continue).
    t->response.headers.clear();
    t->response.status_text.clear();
    t->received = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      t->response.status_text = std::string(core::utils::TrimSpace(line.substr(sp + 1)));
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = core::utils::ToLower(core::utils::TrimSpace(line.substr(0, colon)));
    std::string value(core::utils::TrimSpace(line.substr(colon + 1)));
    t->response.headers.emplace(std::move(name), std::move(value));  // first value wins
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const uint64_t limit = t->request->max_body_bytes;
  if (limit != 0 && (t->received > limit || n > limit - t->received)) {
    t->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->received += n;
  if (t->request->sink) {
    if (auto st = t->request->sink(std::string_view(data, n)); !st) {
      t->sink_error = st.error();
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    t->response.body.append(data, n);
  }
  return n;
}

int OnProgress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return core::platform::InterruptSignal() != 0 ? 1 : 0;
}

}  // namespace

struct Session::Impl {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
};

Session::Session() : impl_(std::make_unique<Impl>()) {}

Session::~Session() {
  if (impl_->handle) impl_->curl->easy_cleanup(impl_->handle);
}

Result<Response> Session::Get(const Request& request) {
  TRY_ASSIGN(const TimeLimits limits, TimeLimitsFromEnvironment());
  if (!impl_->curl) {
    TRY_ASSIGN(impl_->curl, LoadCurl());
    impl_->handle = impl_->curl->easy_init();
  }
  const CurlApi& api = *impl_->curl;
  CURL* h = impl_->handle;
  if (!h) return Error("http: cannot create a transfer handle");
  api.easy_reset(h);  // keeps the connection cache of the handle

  Transfer t;
  t.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  api.easy_setopt(h, CURLOPT_URL, request.url.c_str());
  api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  api.easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  api.easy_setopt(h, CURLOPT_HEADERDATA, &t);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  api.easy_setopt(h, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  api.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // A server that takes the connection and then says nothing, or stops
  // sending half-way, must not hold the run forever; a slow but live link
  // (a big icon over a poor connection) still finishes: the idle limit is a
  // low-speed limit (less than one byte a second for that long), not a
  // deadline for the whole transfer.
  api.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  api.easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(h, CURLOPT_LOW_SPEED_TIME, limits.idle_seconds);
  if (request.max_body_bytes != 0) {
    // Refuses an announced length past the limit before any byte of the body.
    api.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }
  // Only http and https, also after redirects.
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (const auto file = platform::GetEnv("SSL_CERT_FILE"); file && !file->empty())
    api.easy_setopt(h, CURLOPT_CAINFO, file->c_str());
  if (const auto dir = platform::GetEnv("SSL_CERT_DIR"); dir && !dir->empty())
    api.easy_setopt(h, CURLOPT_CAPATH, dir->c_str());
#if defined(_WIN32)
  // Windows keeps the roots it trusts in its certificate store, not in files:
  // trust those as well as the files named above.
  api.easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  if (!request.basic_user.empty() || !request.basic_password.empty()) {
    api.easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    api.easy_setopt(h, CURLOPT_USERNAME, request.basic_user.c_str());
    api.easy_setopt(h, CURLOPT_PASSWORD, request.basic_password.c_str());
  }
  struct curl_slist* headers = nullptr;
  for (const auto& line : request.headers) headers = api.slist_append(headers, line.c_str());
  // No Accept header unless a caller sets one.
  headers = api.slist_append(headers, "Accept:");
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = api.easy_perform(h);
  api.slist_free_all(headers);
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  api.easy_setopt(h, CURLOPT_USERNAME, "");
  api.easy_setopt(h, CURLOPT_PASSWORD, "");

  if (t.sink_error) return *t.sink_error;
  if (rc == CURLE_ABORTED_BY_CALLBACK && core::platform::InterruptSignal() != 0) return Error("interrupted");
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return Errorf("Get {}: the answer is larger than {}", core::utils::Quote(request.url),
                  FormatByteSize(request.max_body_bytes));
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Until the request could be sent, the connection (TCP, TLS, a proxy's
    // tunnel) was still being made.
    curl_off_t pretransfer = 0;
    api.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
      return Errorf("Get {}: connect timed out: no connection within {} s (set {} to wait longer)",
                    core::utils::Quote(request.url), limits.connect_seconds,
                    kConnectTimeoutVariable);
    }
    return Errorf("Get {}: transfer timed out: nothing received for {} s (set {} to wait longer)",
                  core::utils::Quote(request.url), limits.idle_seconds, kIdleTimeoutVariable);
  }
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : api.easy_strerror(rc);
    return Errorf("Get {}: {}", core::utils::Quote(request.url), detail);
  }
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  // An HTTP/2 status line has no reason phrase: use the standard one.
  const std::string code = std::to_string(t.response.status);
  if (t.response.status_text.rfind(code, 0) != 0 || t.response.status_text == code) {
    const std::string_view phrase = ReasonPhrase(t.response.status);
    t.response.status_text = phrase.empty() ? code : code + " " + std::string(phrase);
  }
  return std::move(t.response);
}

std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace mivra::core::http
