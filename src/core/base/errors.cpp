/*
 * Builds system errors as readable text that ends in a lower-case reason, with the code kept so
 * that Is can test it.
 */
#include "core/base/errors.hpp"

#include <cctype>

namespace mivra {

std::string ReasonText(std::error_code code) {
  std::string text = code.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

Error SystemError(std::string_view op, std::string_view path, std::error_code code) {
  return Error(fmt::format("{} {}: {}", op, path, ReasonText(code)), code);
}

Error SystemError(std::string_view op, std::string_view path, int errno_value) {
  return SystemError(op, path, std::error_code(errno_value, std::generic_category()));
}

Error LastSystemError(std::string_view op, std::string_view path) {
  // Reads errno at the call, so nothing that may change it should run in between.
  return SystemError(op, path, errno);
}

}  // namespace mivra
