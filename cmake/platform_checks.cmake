# What the system's C library offers the platform layer, found by compiling
# against it rather than by guessing from version macros.
if(NOT WIN32)
  include(CheckCXXSymbolExists)
  # Starting a child in another folder with posix_spawn (glibc 2.29, macOS
  # 10.15); without it, such a child is started with fork and exec.
  check_cxx_symbol_exists(posix_spawn_file_actions_addchdir_np spawn.h
                          MIVRA_HAVE_SPAWN_ADDCHDIR)
  if(MIVRA_HAVE_SPAWN_ADDCHDIR)
    set_property(SOURCE src/core/platform/process_posix.cpp APPEND PROPERTY
                 COMPILE_DEFINITIONS MIVRA_HAVE_SPAWN_ADDCHDIR)
  endif()
endif()
