#include "core/http/download.hpp"

#include <optional>

#include "core/base/path_text.hpp"
#include "core/http/limits.hpp"
#include "core/platform/files.hpp"

namespace mivra::core::http {

Status DownloadFile(const std::string& file_path, const std::string& url, uint64_t max_bytes) {
  return DownloadFile(*NewTransport(), file_path, url, max_bytes);
}

Status DownloadFile(Transport& transport, const std::string& file_path, const std::string& url,
                    uint64_t max_bytes) {
  // The file is opened when the answer starts, so a request that fails
  // before any answer leaves nothing behind.
  std::optional<platform::OutputFile> file;
  auto open_file = [&]() -> Status {
    if (file) return Ok();
    TRY(platform::MakeDirs(base::FolderOf(file_path)));
    TRY_ASSIGN(platform::OutputFile opened, platform::OutputFile::Create(file_path, 0666));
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
  return file->Close();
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
