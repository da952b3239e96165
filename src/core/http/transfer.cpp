#include "core/http/transfer.hpp"

#include <curl/curl.h>
#if !defined(MIVRA_CURL_LINKED)
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/base/strings.hpp"
#include "core/http/limits.hpp"
#include "core/platform/env.hpp"
#include "core/platform/signals.hpp"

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
  const Transport::Exchange* exchange = nullptr;
  Response response;
  std::optional<Error> sink_error;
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
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      t->response.status_text = std::string(core::base::TrimSpace(line.substr(sp + 1)));
    }
    return n;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name = core::base::ToLower(core::base::TrimSpace(line.substr(0, colon)));
    std::string value(core::base::TrimSpace(line.substr(colon + 1)));
    t->response.headers.emplace(std::move(name), std::move(value));  // first value wins
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (auto st = t->exchange->body(std::string_view(data, n)); !st) {
    t->sink_error = st.error();
    return CURL_WRITEFUNC_ERROR;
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

Result<Response> Session::Send(const Exchange& exchange) {
  const Request& request = exchange.request;
  const TimeLimits& limits = exchange.limits;
  if (!impl_->curl) {
    TRY_ASSIGN(impl_->curl, LoadCurl());
    impl_->handle = impl_->curl->easy_init();
  }
  const CurlApi& api = *impl_->curl;
  CURL* h = impl_->handle;
  if (!h) return Error("http: cannot create a transfer handle");
  api.easy_reset(h);  // keeps the connection cache of the handle

  Transfer t;
  t.exchange = &exchange;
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
  if (rc == CURLE_ABORTED_BY_CALLBACK && core::platform::InterruptSignal() != 0)
    return Error("interrupted");
  if (rc == CURLE_FILESIZE_EXCEEDED) return AnswerTooLarge(request.url, request.max_body_bytes);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Until the request could be sent, the connection (TCP, TLS, a proxy's
    // tunnel) was still being made.
    curl_off_t pretransfer = 0;
    api.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (pretransfer == 0) {
      return Errorf("Get {}: connect timed out: no connection within {} s (set {} to wait longer)",
                    core::base::Quote(request.url), limits.connect_seconds,
                    kConnectTimeoutVariable);
    }
    return Errorf("Get {}: transfer timed out: nothing received for {} s (set {} to wait longer)",
                  core::base::Quote(request.url), limits.idle_seconds, kIdleTimeoutVariable);
  }
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : api.easy_strerror(rc);
    return Errorf("Get {}: {}", core::base::Quote(request.url), detail);
  }
  api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
  return std::move(t.response);
}

}  // namespace mivra::core::http
