# Two build trees:
#   $(BUILD_DIR)    (build/)          everything, with the tests and their environment overrides:
#                                     `make build`, `make test`, `make bench`
#   $(RELEASE_DIR)  (build-release/)  only what a user runs (mivra, the sample build service), in
#                                     Release, without the test overrides: `make demo`, `make install`
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
RELEASE_DIR ?= build-release
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
# The Windows x86-64 cross build and the cache of its libraries (outside the clone).
WIN_BUILD_DIR ?= build-windows
WIN_DEPS_DIR ?= $(or $(MIVRA_WIN_DEPS_DIR),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/mivra/win-deps)

PORTABLE_BUILD_DIR ?= build-portable

.PHONY: all deps build test test-portable demo bench install release clean format windows

all: build

deps:
	@scripts/install-deps test

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

$(RELEASE_DIR)/CMakeCache.txt:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DMIVRA_BUILD_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole suite again, built with the portable fallbacks of the platform
# layer that macOS uses instead of Linux's fast paths (MIVRA_PORTABLE_FALLBACKS).
test-portable: deps
	cmake -S . -B $(PORTABLE_BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMIVRA_PORTABLE_FALLBACKS=ON
	cmake --build $(PORTABLE_BUILD_DIR) -j $(JOBS)
	cd $(PORTABLE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The program and the sample build service only, as installed.
release: $(RELEASE_DIR)/CMakeCache.txt
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target mivra mivra-sample-service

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
windows:
	@scripts/install-deps windows
	@JOBS=$(JOBS) MIVRA_WIN_DEPS_DIR="$(WIN_DEPS_DIR)" scripts/build-win-deps
	cmake -S . -B $(WIN_BUILD_DIR) -C "$(WIN_DEPS_DIR)/prefix-path.cmake" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
	cmake --build $(WIN_BUILD_DIR) -j $(JOBS) --target mivra

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp')

clean:
	rm -rf $(BUILD_DIR) $(PORTABLE_BUILD_DIR) $(RELEASE_DIR) $(WIN_BUILD_DIR)
