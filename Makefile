# Thin wrapper over CMake. `make run` and `make test` install what is missing,
# build, then start the program or run every test suite.
#
# Tests build for testing (Debug: -O0 -g, a few hot folders at -O1) in
# BUILD_DIR; the program that `make run` starts is an
# optimised Release build of its own in RUN_BUILD_DIR.
BUILD_DIR ?= build
RUN_BUILD_DIR ?= build-release
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test sanitize bench clean

all: build

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja: Makefile
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)

$(RUN_BUILD_DIR)/build.ninja: Makefile
	cmake -S . -B $(RUN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUDOVOVEVIZ_BUILD_TESTS=OFF $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: deps $(RUN_BUILD_DIR)/build.ninja
	cmake --build $(RUN_BUILD_DIR) -j $(JOBS)
	./$(RUN_BUILD_DIR)/app/vudovoveviz

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 300

# AddressSanitizer (leaks checked) and UndefinedBehaviorSanitizer, over the
# unit and integration tests, in a build folder of its own.
SANITIZE_DIR ?= $(BUILD_DIR)-sanitize
sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVUDOVOVEVIZ_SANITIZE=ON -DVUDOVOVEVIZ_BUILD_APP=OFF $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 900 -L 'unit|integration'

bench: deps
	cmake -S . -B $(BUILD_DIR)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUDOVOVEVIZ_BUILD_BENCH=ON -DVUDOVOVEVIZ_BUILD_TESTS=OFF
	cmake --build $(BUILD_DIR)-bench -j $(JOBS)
	bash scripts/run-benchmarks $(BUILD_DIR)-bench

clean:
	rm -rf $(BUILD_DIR) $(RUN_BUILD_DIR) $(SANITIZE_DIR) $(BUILD_DIR)-bench
