#pragma once
// Which system-specific fast paths the POSIX implementation compiles in.
// Each has a portable fallback beside it; building with
// MIVRA_PORTABLE_FALLBACKS (a CMake option) leaves them all out, so the
// fallbacks that macOS runs are tested on Linux too.

#if defined(__linux__) && !defined(MIVRA_PORTABLE_FALLBACKS)
// FICLONE, copy_file_range, O_TMPFILE with linkat, pipe2.
#define MIVRA_LINUX_FAST_PATHS 1
#endif

#if defined(__APPLE__) && !defined(MIVRA_PORTABLE_FALLBACKS)
// fclonefileat: a new file that shares the source's blocks (APFS).
#define MIVRA_MACOS_CLONEFILE 1
#endif

#if !defined(MIVRA_PORTABLE_FALLBACKS) && \
    ((defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 29))))
// posix_spawn_file_actions_addchdir_np: a child started in another folder.
#define MIVRA_SPAWN_ADDCHDIR 1
#endif
