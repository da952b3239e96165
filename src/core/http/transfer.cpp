#include "core/http/transfer.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#if !defined(MIVRA_CURL_LINKED)
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  curl_version_info_data* (*version_info)(CURLversion);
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
    api.version_info = curl_version_info;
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
    get(api.version_info, "curl_version_info");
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

using Clock = std::chrono::steady_clock;

Error HeaderTooLarge(const std::string& url) {
  return Errorf("Get {}: the answer's headers are larger than {}", core::base::Quote(url),
                FormatByteSize(kMaxHeaderBytes));
}

struct Transfer {
  const Transport::Exchange* exchange = nullptr;
  Response response;
  std::optional<Error> sink_error;
  Clock::time_point last_received = Clock::now();  // the start, or the last byte's arrival
  std::optional<Clock::time_point> deadline;
  bool deadline_passed = false;
  uint64_t header_bytes = 0;  // of the current response
  bool body_started = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_received = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after a redirect or a 100 Continue).
    t->response.headers.clear();
    t->response.status_text.clear();
    t->header_bytes = 0;
    const size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      t->response.status_text = std::string(core::base::TrimSpace(line.substr(sp + 1)));
    }
  }
  // Header lines without end must not fill memory either.
  t->header_bytes += n;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->sink_error = HeaderTooLarge(t->exchange->request.url);
    return 0;
  }
  if (line.rfind("HTTP/", 0) == 0) return n;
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
  t->last_received = Clock::now();
  t->body_started = true;
  if (auto st = t->exchange->body(std::string_view(data, n)); !st) {
    t->sink_error = st.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Called about once a second, and more often while data flows.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (core::platform::InterruptSignal() != 0) return 1;
  if (t->deadline && Clock::now() >= *t->deadline) {
    t->deadline_passed = true;
    return 1;
  }
  return 0;
}

// The lowest libcurl that knows every option set below and the times read
// after a transfer (CURLINFO_PRETRANSFER_TIME_T).
constexpr std::string_view kMinimumCurlVersion = "7.61.0";

// The bitmask forms of the protocol limits, for a libcurl older than 7.85
// that does not know the text forms. Newer headers mark them deprecated, so
// they are named here by number (CURLOPT_PROTOCOLS, CURLOPT_REDIR_PROTOCOLS).
constexpr CURLoption kProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 181);
constexpr CURLoption kRedirectProtocolsMask = static_cast<CURLoption>(CURLOPTTYPE_LONG + 182);
constexpr long kHttpAndHttps = CURLPROTO_HTTP | CURLPROTO_HTTPS;

// Sets one option. A libcurl that refuses one (an older one that does not
// know it) would go on without it, and most of them protect the user (the
// protocols allowed, certificate checks, time and size limits): the request
// is not sent.
Error refusedOption(const CurlApi& api, std::string_view name, CURLcode rc) {
  const curl_version_info_data* info = api.version_info(CURLVERSION_NOW);
  return Errorf("http: libcurl {} refused the option {}: {} (mivra needs libcurl {} or newer)",
                info != nullptr && info->version != nullptr ? info->version : "(unknown version)",
                name, api.easy_strerror(rc), kMinimumCurlVersion);
}

template <class T>
Status setOption(const CurlApi& api, CURL* h, CURLoption option, std::string_view name, T value) {
  const CURLcode rc = api.easy_setopt(h, option, value);
  if (rc == CURLE_OK) return Ok();
  return refusedOption(api, name, rc);
}

// Only http and https, for the first request (`text`: CURLOPT_PROTOCOLS_STR)
// or after redirects (CURLOPT_REDIR_PROTOCOLS_STR): the text form where
// libcurl knows it, else the bitmask form that libcurl before 7.85 takes.
Status limitProtocols(const CurlApi& api, CURL* h, CURLoption text, std::string_view text_name,
                      CURLoption mask, std::string_view mask_name) {
  const CURLcode rc = api.easy_setopt(h, text, "http,https");
  if (rc == CURLE_OK) return Ok();
  if (rc != CURLE_UNKNOWN_OPTION) return refusedOption(api, text_name, rc);
  return setOption(api, h, mask, mask_name, kHttpAndHttps);
}

#define MIVRA_SET_OPTION(option, value) TRY(setOption(api, h, option, #option, value))

}  // namespace

struct Session::Impl {
  const CurlApi* curl = nullptr;
  CURL* handle = nullptr;
};

Session::Session() : impl_(std::make_unique<Impl>()) {}

Session::~Session() {
  if (impl_->handle) impl_->curl->easy_cleanup(impl_->handle);
}

namespace {

// libcurl reads the proxy variables itself. Without any of them, the proxy
// of the system's settings (Windows) is used; an automatic-configuration
// script there is not run, which is said once.
Status UseSystemProxy(const CurlApi& api, CURL* h, const std::string& url) {
  for (const char* variable :
       {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const auto value = platform::GetEnv(variable); value && !value->empty()) return Ok();
  }
  static const platform::SystemProxy settings = platform::SystemProxySettings();
  const std::string& proxy = url.starts_with("https:") ? settings.https_proxy : settings.http_proxy;
  if (!proxy.empty()) {
    // The bypass list matters as much as the proxy: a refused one would send
    // the hosts it names through the proxy.
    MIVRA_SET_OPTION(CURLOPT_PROXY, proxy.c_str());
    MIVRA_SET_OPTION(CURLOPT_NOPROXY, settings.no_proxy.c_str());
    return Ok();
  }
  static std::once_flag said;
  if (!settings.pac_url.empty()) {
    std::call_once(said, [] {
      fmt::print(stderr,
                 "The system's proxy settings name an automatic configuration script ({}), "
                 "which mivra does not run: set https_proxy to the proxy it gives "
                 "(https_proxy=http://host:port) if the build service is reached through one\n",
                 settings.pac_url);
    });
  }
  return Ok();
}

}  // namespace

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
  // On every way out, the handle forgets the options of this request: it
  // keeps no pointer into this call's memory, nor the password.
  struct ForgetOptions {
    const CurlApi& api;
    CURL* handle;
    ~ForgetOptions() { api.easy_reset(handle); }
  } forget{api, h};

  Transfer t;
  t.exchange = &exchange;
  if (request.deadline) t.deadline = t.last_received + std::chrono::seconds(limits.request_seconds);
  char error_buffer[CURL_ERROR_SIZE] = {0};

  MIVRA_SET_OPTION(CURLOPT_URL, request.url.c_str());
  MIVRA_SET_OPTION(CURLOPT_HTTPGET, 1L);
  MIVRA_SET_OPTION(CURLOPT_FOLLOWLOCATION, 1L);
  MIVRA_SET_OPTION(CURLOPT_MAXREDIRS, 10L);
  MIVRA_SET_OPTION(CURLOPT_SSL_VERIFYPEER, 1L);
  MIVRA_SET_OPTION(CURLOPT_SSL_VERIFYHOST, 2L);
  MIVRA_SET_OPTION(CURLOPT_NOSIGNAL, 1L);
  MIVRA_SET_OPTION(CURLOPT_ERRORBUFFER, error_buffer);
  MIVRA_SET_OPTION(CURLOPT_HEADERFUNCTION, OnHeader);
  MIVRA_SET_OPTION(CURLOPT_HEADERDATA, &t);
  MIVRA_SET_OPTION(CURLOPT_WRITEFUNCTION, OnBody);
  MIVRA_SET_OPTION(CURLOPT_WRITEDATA, &t);
  MIVRA_SET_OPTION(CURLOPT_NOPROGRESS, 0L);
  MIVRA_SET_OPTION(CURLOPT_XFERINFOFUNCTION, OnProgress);
  MIVRA_SET_OPTION(CURLOPT_XFERINFODATA, &t);
  // A server that takes the connection and then says nothing, or stops
  // sending half-way, must not hold the run forever; a slow but live link
  // (a big icon over a poor connection) still finishes: the idle limit is a
  // low-speed limit (less than one byte a second for that long), not a
  // deadline for the whole transfer. Requests to the service's API also
  // have a deadline (OnProgress), so a server that drips its answer a few
  // bytes a second cannot hold the run either.
  MIVRA_SET_OPTION(CURLOPT_CONNECTTIMEOUT, limits.connect_seconds);
  MIVRA_SET_OPTION(CURLOPT_LOW_SPEED_LIMIT, 1L);
  MIVRA_SET_OPTION(CURLOPT_LOW_SPEED_TIME, limits.idle_seconds);
  if (request.max_body_bytes != 0) {
    // Refuses an announced length past the limit before any byte of the body.
    MIVRA_SET_OPTION(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  }
  // Only http and https, also after redirects.
  TRY(limitProtocols(api, h, CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", kProtocolsMask,
                     "CURLOPT_PROTOCOLS"));
  TRY(limitProtocols(api, h, CURLOPT_REDIR_PROTOCOLS_STR, "CURLOPT_REDIR_PROTOCOLS_STR",
                     kRedirectProtocolsMask, "CURLOPT_REDIR_PROTOCOLS"));
  if (const auto file = platform::GetEnv("SSL_CERT_FILE"); file && !file->empty())
    MIVRA_SET_OPTION(CURLOPT_CAINFO, file->c_str());
  if (const auto dir = platform::GetEnv("SSL_CERT_DIR"); dir && !dir->empty())
    MIVRA_SET_OPTION(CURLOPT_CAPATH, dir->c_str());
#if defined(_WIN32)
  // Windows keeps the roots it trusts in its certificate store, not in files:
  // trust those as well as the files named above.
  MIVRA_SET_OPTION(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  TRY(UseSystemProxy(api, h, request.url));
  if (!request.basic_user.empty() || !request.basic_password.empty()) {
    MIVRA_SET_OPTION(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    MIVRA_SET_OPTION(CURLOPT_USERNAME, request.basic_user.c_str());
    MIVRA_SET_OPTION(CURLOPT_PASSWORD, request.basic_password.c_str());
  }
  // The header list lives until the transfer is over.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(nullptr, api.slist_free_all);
  // No Accept header unless a caller sets one.
  std::vector<std::string> lines = request.headers;
  lines.emplace_back("Accept:");
  for (const auto& line : lines) {
    curl_slist* longer = api.slist_append(headers.get(), line.c_str());
    if (longer == nullptr) return Error("http: out of memory");
    headers.release();
    headers.reset(longer);
  }
  MIVRA_SET_OPTION(CURLOPT_HTTPHEADER, headers.get());

  const CURLcode rc = api.easy_perform(h);

  const std::string url = core::base::Quote(request.url);
  if (t.sink_error) return *t.sink_error;
  if (rc == CURLE_ABORTED_BY_CALLBACK && core::platform::InterruptSignal() != 0)
    return Error("interrupted");
  if (rc == CURLE_ABORTED_BY_CALLBACK && t.deadline_passed) {
    return Errorf("Get {}: request timed out: no whole answer within {} s (set {} to wait longer)",
                  url, limits.request_seconds, kRequestTimeoutVariable);
  }
  if (rc == CURLE_FILESIZE_EXCEEDED) return AnswerTooLarge(request.url, request.max_body_bytes);
  // libcurl refuses a header line longer than it takes as out of memory
  // (older versions) or as too large (CURLE_TOO_LARGE, 100, since 8.6).
  if ((rc == CURLE_OUT_OF_MEMORY || static_cast<int>(rc) == 100) && !t.body_started) {
    return HeaderTooLarge(request.url);
  }
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    // Until the request could be sent, the connection (TCP, TLS, a proxy's
    // tunnel) was still being made.
    curl_off_t pretransfer = 0;
    if (api.easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) != CURLE_OK) pretransfer = 0;
    if (pretransfer == 0) {
      return Errorf("Get {}: connect timed out: no connection within {} s (set {} to wait longer)",
                    url, limits.connect_seconds, kConnectTimeoutVariable);
    }
    // The low-speed limit: nothing at all for that long, or a trickle.
    const auto quiet = Clock::now() - t.last_received;
    if (quiet >= std::chrono::seconds(limits.idle_seconds) - std::chrono::milliseconds(500)) {
      return Errorf("Get {}: transfer timed out: nothing received for {} s (set {} to wait longer)",
                    url, limits.idle_seconds, kIdleTimeoutVariable);
    }
    return Errorf(
        "Get {}: transfer too slow: less than one byte a second for {} s (set {} to wait longer)",
        url, limits.idle_seconds, kIdleTimeoutVariable);
  }
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : api.easy_strerror(rc);
    return Errorf("Get {}: {}", url, detail);
  }
  if (api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status) != CURLE_OK) {
    return Errorf("Get {}: libcurl gave no status code", url);
  }
  return std::move(t.response);
}

}  // namespace mivra::core::http
