# The program version, the source revision and the build date, for
# build_info.cpp (-DOUTPUT=...) or printed one per line (-DPRINT=ON: version,
# commit, commit time in seconds since 1970) for `make dist`.
#
# In a git work tree the version comes from the newest tag vX.Y.Z: "X.Y.Z" on
# the tag itself, "X.Y.Z-N-gHASH" N commits after it, "0.0.0-N-gHASH" when there
# is no tag (N commits in all), with "-dirty" when tracked files differ from
# the commit. A source tree without git (the source archive of `make dist`)
# takes them from its VERSION file: the version, the commit and its time, one
# a line.
#
# The build date is SOURCE_DATE_EPOCH when that is set (release builds set it
# to the commit time, so two builds of one commit are the same), else now.
# OUTPUT is rewritten only when its text changes, so an unchanged version
# compiles nothing again.
set(version "0.0.0-unknown")
set(git_commit "unknown")
set(commit_time "")

find_package(Git QUIET)
set(in_git FALSE)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE rev OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
    set(in_git TRUE)
    set(git_commit "${rev}")
  endif()
endif()

if(in_git)
  # Refreshes the index first, so files only touched do not count as changes.
  execute_process(COMMAND ${GIT_EXECUTABLE} describe --tags --match "v[0-9]*" --dirty
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND described MATCHES "^v([0-9].*)$")
    set(version "${CMAKE_MATCH_1}")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} describe --always --abbrev=7 --dirty
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE short OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT count MATCHES "^[0-9]+$")
      set(count 0)
    endif()
    set(version "0.0.0-${count}-g${short}")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} show -s --format=%ct HEAD
                  WORKING_DIRECTORY ${SOURCE_DIR}
                  OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
elseif(EXISTS "${SOURCE_DIR}/VERSION")
  file(STRINGS "${SOURCE_DIR}/VERSION" lines LIMIT_COUNT 3)
  list(LENGTH lines n)
  if(n GREATER 0)
    list(GET lines 0 version)
  endif()
  if(n GREATER 1)
    list(GET lines 1 git_commit)
  endif()
  if(n GREATER 2)
    list(GET lines 2 commit_time)
  endif()
endif()
if(NOT version MATCHES "^[0-9A-Za-z.+~-]+$")
  message(FATAL_ERROR "build_info: unusable version '${version}'")
endif()

if(PRINT)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${version}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${git_commit}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${commit_time}")
  return()
endif()

# Without SOURCE_DATE_EPOCH the date is that of the first build of this
# version and commit: a later build of the same keeps the file as it is.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  string(FIND "${previous}" "Version = \"${version}\";" has_version)
  string(FIND "${previous}" "GitCommit = \"${git_commit}\";" has_commit)
  if(has_version GREATER -1 AND has_commit GREATER -1)
    return()
  endif()
endif()
# string(TIMESTAMP) itself honours SOURCE_DATE_EPOCH.
string(TIMESTAMP build_date "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time.\n#include \"core/version/version.hpp\"\n\nnamespace mivra::core::version {\nconst std::string_view Version = \"${version}\";\nconst char* const BuildDate = \"${build_date}\";\nconst char* const GitCommit = \"${git_commit}\";\n}  // namespace mivra::core::version\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
