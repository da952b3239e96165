# A Windows test build checks upload-symbols against a stand-in sentry-cli
# (tests/support/windows/record_args.cpp) served by a local test service, so
# it expects that executable's SHA-256 digest instead of the real one. The
# stand-in is compiled here, at configure time, because the digest goes into
# the program's settings; without a time stamp, so that the same source
# always gives the same bytes.
set(MIVRA_WINDOWS_STANDIN_DIR ${CMAKE_BINARY_DIR}/standins)
set(MIVRA_WINDOWS_STANDIN_SENTRY_CLI ${MIVRA_WINDOWS_STANDIN_DIR}/sentry-cli-Windows-x86_64.exe)
file(MAKE_DIRECTORY ${MIVRA_WINDOWS_STANDIN_DIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/tests/support/windows/record_args.cpp)
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} -O2 -static -s -Wl,--no-insert-timestamp
          ${CMAKE_SOURCE_DIR}/tests/support/windows/record_args.cpp -lshell32
          -o ${MIVRA_WINDOWS_STANDIN_SENTRY_CLI}
  RESULT_VARIABLE standin_status ERROR_VARIABLE standin_errors)
if(NOT standin_status EQUAL 0)
  message(FATAL_ERROR "cannot build the stand-in sentry-cli: ${standin_errors}")
endif()
file(SHA256 ${MIVRA_WINDOWS_STANDIN_SENTRY_CLI} MIVRA_SENTRY_CLI_WINDOWS_SHA256)
message(STATUS "Test build: sentry-cli digest of the stand-in ${MIVRA_SENTRY_CLI_WINDOWS_SHA256}")
