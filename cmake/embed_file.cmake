# Writes OUTPUT, a C++ source holding the bytes of INPUT as the embedded file NAME
# (see src/core/vasdolly/embed_assets.hpp).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
if(hex_length EQUAL 0)
  message(FATAL_ERROR "embed_file: ${INPUT} is empty")
endif()
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes ("0xNN," each) a line.
string(LENGTH "${bytes}" bytes_length)
set(lines "")
set(offset 0)
while(offset LESS bytes_length)
  string(SUBSTRING "${bytes}" ${offset} 80 line)
  string(APPEND lines "    ${line}\n")
  math(EXPR offset "${offset} + 80")
endwhile()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${NAME}; do not edit.
#include \"core/vasdolly/embed_assets.hpp\"

namespace mivra::core::vasdolly {
namespace {
const unsigned char kData[${byte_count}] = {
${lines}};
}  // namespace

const EmbeddedFile kEmbeddedFiles[] = {
    {\"${NAME}\", std::string_view(reinterpret_cast<const char*>(kData), sizeof kData)},
};
const std::size_t kEmbeddedFileCount = sizeof kEmbeddedFiles / sizeof kEmbeddedFiles[0];
}  // namespace mivra::core::vasdolly
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
