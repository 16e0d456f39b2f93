# Thin driver over the CMake presets. `make test` installs what is missing and
# runs every suite: Linux, address+undefined and thread sanitizers, the clang
# build with its lock-rule check, and 32-bit Windows under Wine, then each
# fuzz target briefly over its corpus.
JOBS ?= $(shell nproc)
export CMAKE_BUILD_PARALLEL_LEVEL := $(JOBS)
export CTEST_PARALLEL_LEVEL := $(JOBS)

.PHONY: all deps deps-linux build test test-linux test-asan test-tsan test-clang test-windows test-fuzz fuzz demo bench format clean

all: build

deps:
	@tools/install-deps.sh

deps-linux:
	@tools/install-deps.sh linux

build: deps-linux
	cmake --preset linux
	cmake --build --preset linux

test: deps test-linux test-asan test-tsan test-clang test-windows test-fuzz

test-linux:
	cmake --workflow --preset linux

test-asan:
	cmake --workflow --preset asan

test-tsan:
	cmake --workflow --preset tsan

# clang with -Wthread-safety -Werror: the build is the check of the lock
# rules, for Linux (clang) and for 32-bit Windows (clang-win32, clang on
# MinGW's runtime), so that the _win32 files are checked too. The suites
# are the Linux and Windows ones over the same code, so they are not run
# again here (ctest --preset clang runs the Linux one on the clang build).
test-clang:
	cmake --workflow --preset clang
	cmake --workflow --preset clang-win32

test-windows:
	tools/run-windows-suite.sh

# Each fuzz target a few seconds over its corpus: a regression fails here.
test-fuzz:
	tools/run-fuzz.sh smoke

# Each fuzz target FUZZ_SECONDS (default 60); new corpus entries are kept.
FUZZ_SECONDS ?= 60
fuzz: deps
	tools/run-fuzz.sh $(FUZZ_SECONDS)

demo: build
	build/linux/bin/audiochatmic-demo
	tools/audiohost/tour.sh build/linux/bin

bench: deps
	cmake --preset bench
	cmake --build --preset bench
	tools/run-benchmarks.sh build/bench

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
