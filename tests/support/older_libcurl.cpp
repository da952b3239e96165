// A libcurl as an older release behaves: loaded as "libcurl.so.4" in place of
// the system's (LD_LIBRARY_PATH), it says it is 7.74.0 and refuses the
// options that came later (CURLOPT_PROTOCOLS_STR and
// CURLOPT_REDIR_PROTOCOLS_STR, 7.85.0) as unknown, as that release does;
// everything else goes to the system's libcurl (MIVRA_SYSTEM_LIBCURL), so a
// request that is sent anyway really reaches the server.
// MIVRA_TEST_CURL_REFUSES names one more option number that it refuses as
// unknown, standing for a libcurl that lacks an older option as well.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void* System() {
  static void* lib = [] {
    void* handle = dlopen(MIVRA_SYSTEM_LIBCURL, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "older libcurl: cannot load %s: %s\n", MIVRA_SYSTEM_LIBCURL, dlerror());
      std::abort();
    }
    return handle;
  }();
  return lib;
}

template <class F>
F Real(const char* name) {
  void* symbol = dlsym(System(), name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "older libcurl: no %s in %s\n", name, MIVRA_SYSTEM_LIBCURL);
    std::abort();
  }
  return reinterpret_cast<F>(symbol);
}

bool KnownTo7_74(CURLoption option) {
  if (option == CURLOPT_PROTOCOLS_STR || option == CURLOPT_REDIR_PROTOCOLS_STR) return false;
  static const long refused = [] {
    const char* text = std::getenv("MIVRA_TEST_CURL_REFUSES");
    return text == nullptr ? -1L : std::strtol(text, nullptr, 10);
  }();
  return static_cast<long>(option) != refused;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  static const auto real = Real<CURLcode (*)(long)>("curl_global_init");
  return real(flags);
}

CURL* curl_easy_init() {
  static const auto real = Real<CURL* (*)()>("curl_easy_init");
  return real();
}

void curl_easy_cleanup(CURL* handle) {
  static const auto real = Real<void (*)(CURL*)>("curl_easy_cleanup");
  real(handle);
}

void curl_easy_reset(CURL* handle) {
  static const auto real = Real<void (*)(CURL*)>("curl_easy_reset");
  real(handle);
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static const auto real = Real<CURLcode (*)(CURL*, CURLoption, ...)>("curl_easy_setopt");
  if (!KnownTo7_74(option)) return CURLE_UNKNOWN_OPTION;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  // The value's type follows from the option's number.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = real(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = real(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = real(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = real(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL* handle) {
  static const auto real = Real<CURLcode (*)(CURL*)>("curl_easy_perform");
  return real(handle);
}

CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static const auto real = Real<CURLcode (*)(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  void* target = va_arg(args, void*);  // every CURLINFO takes a pointer
  va_end(args);
  return real(handle, info, target);
}

const char* curl_easy_strerror(CURLcode code) {
  static const auto real = Real<const char* (*)(CURLcode)>("curl_easy_strerror");
  return real(code);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  static const auto real = Real<curl_slist* (*)(curl_slist*, const char*)>("curl_slist_append");
  return real(list, text);
}

void curl_slist_free_all(curl_slist* list) {
  static const auto real = Real<void (*)(curl_slist*)>("curl_slist_free_all");
  real(list);
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  static const auto real = Real<curl_version_info_data* (*)(CURLversion)>("curl_version_info");
  static curl_version_info_data older = [&] {
    curl_version_info_data data = *real(stamp);
    data.version = "7.74.0";
    data.version_num = 0x074a00;
    return data;
  }();
  return &older;
}

}  // extern "C"
