# Two build trees:
#   $(BUILD_DIR)    (build/)          everything, with the tests and their environment overrides:
#                                     `make build`, `make test`, `make bench`
#   $(RELEASE_DIR)  (build-release/)  only what a user runs (mivra, the sample build service), in
#                                     Release, without the test overrides: `make demo`, `make install`
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
# Tests run two to a processor: many of them spend their time waiting (on a
# time limit, a child process, a local service) rather than computing.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
PREFIX ?= /usr/local
# The Windows x86-64 cross build and the cache of its libraries (outside the clone).
WIN_BUILD_DIR ?= build-windows
WIN_DEPS_DIR ?= $(or $(MIVRA_WIN_DEPS_DIR),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/mivra/win-deps)

PORTABLE_BUILD_DIR ?= build-portable
# A compiler cache when one is installed (install-deps installs ccache): build
# trees and clones of the project share what they compiled. Paths are hashed
# relative to the clone, so two clones hit the same entries.
CCACHE := $(shell command -v ccache 2>/dev/null)
CMAKE_LAUNCHER := $(if $(CCACHE),-DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE))
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true
# The Windows test build: mivra.exe with the test overrides, the Windows unit
# tests and the stand-in programs, run under Wine.
WIN_TEST_BUILD_DIR ?= build-windows-test
WINDOWS_TARGETS = mivra mivra_windows_unit_tests mivra-standin-recorder mivra-test-launcher \
  mivra-test-trust-ca

.PHONY: all deps format-check build test test-large test-portable test-windows demo bench install release clean format windows windows-deps dist dist-linux test-dist

all: build

deps:
	@scripts/install-deps test

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_LAUNCHER)

# RELEASE_CMAKE_ARGS: more settings for the release tree (`make dist` builds
# the Linux program with static libraries this way).
RELEASE_CMAKE_ARGS ?=
RELEASE_TARGETS ?= mivra mivra-manpage mivra-sample-service

$(RELEASE_DIR)/CMakeCache.txt:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DMIVRA_BUILD_TESTS=OFF $(CMAKE_LAUNCHER) \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(RELEASE_CMAKE_ARGS)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The Windows end-to-end tests (label windows-e2e) belong to `make test-windows`,
# the APKs of gigabytes (label large, minutes of disk work) to `make test-large`.
test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) -LE 'windows-e2e|large'

test-large: build
	cd $(BUILD_DIR) && ctest --output-on-failure -L large

# The whole suite again, built with the portable fallbacks of the platform
# layer that macOS uses instead of Linux's fast paths (MIVRA_PORTABLE_FALLBACKS).
test-portable: deps
	cmake -S . -B $(PORTABLE_BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMIVRA_PORTABLE_FALLBACKS=ON $(CMAKE_LAUNCHER)
	cmake --build $(PORTABLE_BUILD_DIR) -j $(JOBS)
	cd $(PORTABLE_BUILD_DIR) && ctest --output-on-failure -j $(TEST_JOBS) -LE large

# The program and the sample build service only, as installed.
release: $(RELEASE_DIR)/CMakeCache.txt
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target $(RELEASE_TARGETS)

# The whole job against the bundled sample build service, in a temporary HOME
# (outputs in $(RELEASE_DIR)/demo-output).
demo:
	@scripts/install-deps demo
	@$(MAKE) --no-print-directory release
	@scripts/demo $(RELEASE_DIR)

bench:
	@scripts/install-deps bench
	@$(MAKE) --no-print-directory build
	@bench/run-all $(BUILD_DIR)

# Installs into $(PREFIX) (set it on the first `make release`/`make install`),
# without debug information.
install:
	@scripts/install-deps build
	@$(MAKE) --no-print-directory release
	cmake --install $(RELEASE_DIR) --strip

# mivra.exe for Windows x86-64: the cross toolchain and Wine, the libraries
# from Debian's sources (built once, then reused), then the program.
windows-deps:
	@scripts/install-deps windows
	@JOBS=$(JOBS) MIVRA_WIN_DEPS_DIR="$(WIN_DEPS_DIR)" scripts/build-win-deps

windows: windows-deps
	cmake -S . -B $(WIN_BUILD_DIR) -C "$(WIN_DEPS_DIR)/prefixes.cmake" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DMIVRA_BUILD_TESTS=OFF $(CMAKE_LAUNCHER)
	cmake --build $(WIN_BUILD_DIR) -j $(JOBS) --target mivra

# The release archives in dist/ (see scripts/dist): the source archive, the
# Linux program built in a Debian 11 root, the .deb, the Windows zip and
# SHA256SUMS. `dist-linux` leaves out the Windows zip.
dist: windows-deps
	@scripts/install-deps release
	@JOBS=$(JOBS) MIVRA_WIN_DEPS_DIR="$(WIN_DEPS_DIR)" scripts/dist all

dist-linux:
	@scripts/install-deps release
	@JOBS=$(JOBS) scripts/dist linux

# What the release archives are checked with (see scripts/test-dist): the
# Linux program in a minimal Debian 11 root against the sample build service,
# the .deb installed and removed, mivra.exe under Wine, and a second build of
# the Linux archive in another clone folder compared byte for byte.
test-dist: dist $(BUILD_DIR)/CMakeCache.txt
	@scripts/install-deps demo release
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mivra-sample-service
	@scripts/test-dist $(BUILD_DIR)/mivra-sample-service

# The Windows suite under Wine: the cross-built unit tests and the check of
# mivra.exe's imports (through CTest's cross-compiling emulator), then the
# end-to-end tests of mivra.exe, driven from the Linux tree because the local
# test services they talk to are Linux programs. Tests share one Wine prefix
# and server, so they run one at a time.
test-windows: windows-deps build
	cmake -S . -B $(WIN_TEST_BUILD_DIR) -C "$(WIN_DEPS_DIR)/prefixes.cmake" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release $(CMAKE_LAUNCHER)
	cmake --build $(WIN_TEST_BUILD_DIR) -j $(JOBS) --target $(WINDOWS_TARGETS)
	@# A new Wine prefix each run: Wine keeps what a run added to its certificate store.
	rm -rf $(WIN_TEST_BUILD_DIR)/wineprefix
	cd $(WIN_TEST_BUILD_DIR) && ctest --output-on-failure
	cmake -S . -B $(BUILD_DIR) -DMIVRA_WINDOWS_TEST_BUILD_DIR=$(CURDIR)/$(WIN_TEST_BUILD_DIR)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target mivra_windows_e2e_tests
	cd $(BUILD_DIR) && ctest --output-on-failure -L windows-e2e

# The C++ sources as .clang-format says; CI fails on any difference.
FORMAT_FILES = $(shell git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp')

format:
	clang-format -i $(FORMAT_FILES)

format-check:
	@scripts/install-deps format
	@clang-format --dry-run --Werror $(FORMAT_FILES)
	@echo "format-check: $(words $(FORMAT_FILES)) files as .clang-format says"

clean:
	rm -rf $(BUILD_DIR) $(PORTABLE_BUILD_DIR) $(RELEASE_DIR) $(WIN_BUILD_DIR) $(WIN_TEST_BUILD_DIR) \
	  build-dist dist
