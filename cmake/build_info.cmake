# Writes build_info.cpp with the UTC build time and the full source revision.
string(TIMESTAMP build_date "%Y-%m-%dT%H:%M:%SZ" UTC)
set(git_commit "unknown")
find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
    set(git_commit "${rev}")
  endif()
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time.\n#include \"core/version/version.hpp\"\n\nnamespace mivra::core::version {\nconst char* const BuildDate = \"${build_date}\";\nconst char* const GitCommit = \"${git_commit}\";\n}  // namespace mivra::core::version\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
