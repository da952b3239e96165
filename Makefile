BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

PORTABLE_BUILD_DIR ?= build-portable

.PHONY: all deps build test test-portable demo bench install clean format

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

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

# The whole job against the bundled sample build service, in a temporary HOME
# (outputs in $(BUILD_DIR)/demo-output).
demo: build
	@scripts/demo $(BUILD_DIR)

bench: build
	@bench/run-all $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR)

format:
	clang-format -i $$(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'tools/*.cpp' 'tools/*.hpp')

clean:
	rm -rf $(BUILD_DIR) $(PORTABLE_BUILD_DIR)
