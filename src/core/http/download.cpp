#include "core/http/download.hpp"

#include <optional>

#include "core/base/path_text.hpp"
#include "core/http/limits.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::http {

Status DownloadFile(const std::string& file_path, const std::string& url, uint64_t max_bytes) {
  return DownloadFile(*NewTransport(), file_path, url, max_bytes);
}

Status DownloadFile(Transport& transport, const std::string& file_path, const std::string& url,
                    uint64_t max_bytes) {
  // The body goes into a temporary file beside the target, opened when the
  // answer starts, and takes the target's name only once it is complete: a
  // request that fails, or a body refused half-way (too large, too slow),
  // leaves neither the file nor a part of it.
  std::optional<platform::AtomicFile> file;
  auto open_file = [&]() -> Status {
    if (file) return Ok();
    TRY(platform::MakeDirs(base::FolderOf(file_path)));
    platform::AtomicFileOptions options;
    options.links = platform::LinkPolicy::ReplaceName;
    TRY_ASSIGN(platform::AtomicFile opened, platform::AtomicFile::Create(file_path, options));
    file.emplace(std::move(opened));
    return Ok();
  };
  Request request;
  request.url = url;
  request.max_body_bytes = max_bytes;
  request.sink = [&](std::string_view chunk) -> Status {
    TRY(open_file());
    return file->Write(chunk);
  };
  auto response = transport.Get(request);
  if (!response) return response.error();
  TRY(open_file());  // an empty body still gives an (empty) file
  return file->Commit();
}

Result<std::string> FetchContent(const std::string& url) {
  return FetchContent(*NewTransport(), url);
}

Result<std::string> FetchContent(Transport& transport, const std::string& url) {
  Request request;
  request.url = url;
  request.max_body_bytes = kMaxAnswerBytes;
  auto response = transport.Get(request);
  if (!response) return Wrapf(response.error(), "failed to fetch content: {}", response.error());
  if (response->status != 200) return Errorf("unexpected status code: {}", response->status_text);
  return std::move(response->body);
}

}  // namespace mivra::core::http
