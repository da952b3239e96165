#include "core/http/transfer.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "core/utils/interrupt.hpp"
#include "core/utils/strings.hpp"

namespace mivra::core::http {
namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const Request* request = nullptr;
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
  return core::utils::InterruptSignal() != 0 ? 1 : 0;
}

}  // namespace

struct Session::Impl {
  CURL* handle = nullptr;
};

Session::Session() : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->handle = curl_easy_init();
}

Session::~Session() {
  if (impl_->handle) curl_easy_cleanup(impl_->handle);
}

Result<Response> Session::Get(const Request& request) {
  CURL* h = impl_->handle;
  if (!h) return Error("http: cannot create a transfer handle");
  curl_easy_reset(h);  // keeps the connection cache of the handle

  Transfer t;
  t.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  // Only http and https, also after redirects.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  if (!request.basic_user.empty() || !request.basic_password.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(h, CURLOPT_USERNAME, request.basic_user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, request.basic_password.c_str());
  }
  struct curl_slist* headers = nullptr;
  for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  // No Accept header unless a caller sets one.
  headers = curl_slist_append(headers, "Accept:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  const CURLcode rc = curl_easy_perform(h);
  curl_slist_free_all(headers);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_USERNAME, "");
  curl_easy_setopt(h, CURLOPT_PASSWORD, "");

  if (t.sink_error) return *t.sink_error;
  if (rc == CURLE_ABORTED_BY_CALLBACK && core::utils::InterruptSignal() != 0) return Error("interrupted");
  if (rc != CURLE_OK) {
    const std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return Errorf("Get {}: {}", core::utils::Quote(request.url), detail);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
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
