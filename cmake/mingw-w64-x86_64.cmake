# Cross-builds for Windows x86-64 with Debian's mingw-w64 (posix thread model),
# into executables that import only DLLs Windows itself ships: libgcc,
# libstdc++ and winpthread are linked in statically.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DCMAKE_PREFIX_PATH="<one prefix per library>"
#
# Libraries are found only in the mingw-w64 sysroot and in the prefixes of
# CMAKE_PREFIX_PATH (scripts/build-win-deps), never on the host. Programs built
# here run under Wine (the cross-compiling emulator, used by CTest and by
# gtest_discover_tests) with a Wine prefix of their own inside the build tree.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIVRA_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIVRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIVRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MIVRA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${MIVRA_MINGW_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${MIVRA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "Archive indexer")

# Everything but tools comes from the target's own roots. A prefix passed in
# CMAKE_PREFIX_PATH is a root too, so its packages are found where it is.
set(CMAKE_FIND_ROOT_PATH /usr/${MIVRA_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's pkg-config would describe the host's libraries: give it no folder.
set(ENV{PKG_CONFIG_LIBDIR} "")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained executable.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian installs the 64-bit loader outside the search path.
find_program(MIVRA_WINE64 NAMES wine64 PATHS /usr/lib/wine
             DOC "Wine loader that runs the cross-built programs")
if(MIVRA_WINE64)
  # The first start in a fresh prefix creates it: it takes seconds and prints
  # a few "wine: ..." lines on standard error, once.
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all ${MIVRA_WINE64})
endif()
