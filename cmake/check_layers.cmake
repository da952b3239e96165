# Fails when a source under SOURCE_DIR/src includes a header of its own layer's
# sibling or of a layer above it. Run as a test:
#   cmake -DSOURCE_DIR=<tree> -P cmake/check_layers.cmake
#
# The layers, lowest first: a module includes only modules of a lower rank
# (and itself). Modules of one rank are siblings that never include each
# other (android and ios, model and version).
set(MIVRA_LAYERS
  "base"                                  # errors, strings, JSON, base64, URLs, path text
  "platform"                              # the operating system
  "model version"                         # the service's records, the build's own values
  "config"                                # profiles
  "http"                                  # transport and the service client
  "provider"                              # the build data both platforms share
  "android ios vasdolly sentry_cli"       # the features
  "cmd"                                   # the command tree
  "main")

if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_layers.cmake: set SOURCE_DIR to the tree to check")
endif()

set(rank 0)
foreach(level IN LISTS MIVRA_LAYERS)
  string(REPLACE " " ";" modules "${level}")
  foreach(module IN LISTS modules)
    set(rank_of_${module} ${rank})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

# The module of a path relative to src/ ("core/android/packer/x.hpp" ->
# android, "cmd/root.hpp" -> cmd, "main.cpp" -> main); "" for a path that is
# not one of ours (a system or library header).
function(module_of path out)
  if(path MATCHES "^core/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  elseif(path MATCHES "^cmd/")
    set(${out} "cmd" PARENT_SCOPE)
  elseif(path STREQUAL "main.cpp")
    set(${out} "main" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}/src"
     "${SOURCE_DIR}/src/*.cpp" "${SOURCE_DIR}/src/*.hpp" "${SOURCE_DIR}/src/*.in")
set(violations "")
foreach(source IN LISTS sources)
  module_of("${source}" from)
  if(from STREQUAL "")
    continue()
  endif()
  if(NOT DEFINED rank_of_${from})
    string(APPEND violations "\n  src/${source}: module '${from}' has no layer in cmake/check_layers.cmake")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/src/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    module_of("${header}" to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    if(NOT DEFINED rank_of_${to})
      string(APPEND violations "\n  src/${source}: includes \"${header}\" of module '${to}', which has no layer")
    elseif(NOT rank_of_${to} LESS rank_of_${from})
      string(APPEND violations "\n  src/${source}: includes \"${header}\" ('${from}' may not include '${to}')")
    endif()
  endforeach()
endforeach()

if(violations)
  message(FATAL_ERROR "Includes against the layering (see README, Layout):${violations}")
endif()
list(LENGTH sources checked)
message(STATUS "layering holds in ${checked} files")
