BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)
# The Windows x86-64 cross build and the cache of its libraries (outside the clone).
WIN_BUILD_DIR ?= build-windows
WIN_DEPS_DIR ?= $(or $(MIVRA_WIN_DEPS_DIR),$(or $(XDG_CACHE_HOME),$(HOME)/.cache)/mivra/win-deps)

.PHONY: all deps build test demo bench install clean format windows

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: deps $(BUILD_DIR)/CMakeCache.txt
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The whole job against the bundled sample build service, in a temporary HOME
# (outputs in $(BUILD_DIR)/demo-output).
demo: build
	@scripts/demo $(BUILD_DIR)

bench: build
	@bench/run-all $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

# mivra.exe for Windows x86-64: the cross toolchain and Wine, the libraries
# from Debian's sources (built once, then reused), then the program.
windows:
	@scripts/install-deps windows
	@JOBS=$(JOBS) MIVRA_WIN_DEPS_DIR="$(WIN_DEPS_DIR)" scripts/build-win-deps
	cmake -S . -B $(WIN_BUILD_DIR) -C "$(WIN_DEPS_DIR)/prefix-path.cmake" \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(WIN_BUILD_DIR) -j $(JOBS) --target mivra

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp')

clean:
	rm -rf $(BUILD_DIR)
