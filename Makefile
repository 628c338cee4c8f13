# The two entry points: `make test` and `make demo`. Both install what is
# missing first, so a fresh Debian machine needs nothing else.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_FUZZ ?= build-fuzz
BUILD_LINUX32 ?= build-linux32
BUILD_WINDOWS ?= build-windows
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
MAKEFLAGS  += --no-print-directory

.PHONY: deps configure build linux32 windows test test-asan fuzz demo bench clean

deps:
	@bash scripts/install-deps.sh

# The benchmarks are built only for `make bench`. The suite runs the 32-bit
# programs of $(BUILD_LINUX32) and the Windows ones of $(BUILD_WINDOWS)
# beside the 64-bit ones.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKEY_BUILD_BENCH=OFF \
	  -DKEY_LINUX32_BIN_DIR=$(abspath $(BUILD_LINUX32))/bin \
	  -DKEY_WINDOWS_BIN_DIR=$(abspath $(BUILD_WINDOWS))/bin >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The 32-bit Linux volrecast and keypeek, and the 32-bit library tests, in
# $(BUILD_LINUX32)/bin (cmake/toolchain-linux32.cmake).
linux32: deps
	@cmake -S . -B $(BUILD_LINUX32) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-linux32.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_LINUX32) -j $(JOBS)

# The Windows console keydrill, keyweave and volrecast (.exe), cross-built
# with mingw-w64 into $(BUILD_WINDOWS)/bin (cmake/toolchain-windows.cmake),
# over the NIfTI library made first from Debian's source of it, and the
# helpers its tests run under wine in $(BUILD_WINDOWS)/bin-test.
windows: deps
	@bash scripts/nifti-windows.sh $(BUILD_WINDOWS) $(JOBS)
	@cmake -S . -B $(BUILD_WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/toolchain-windows.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The suite runs twice: on the optimised build, where every test but the
# program sweeps runs in one process (ctest's one process a test would hide
# a test that depends on an earlier one), and on a build with the address
# and undefined-behaviour sanitizers, a process a test; then every fuzz
# target for 2 s (its seeds and a short search; `make fuzz` searches
# longer). The sanitizer build uses clang, whose checks also catch indexing
# past an array member and pointer arithmetic that wraps, which gcc's let
# pass. The tests of the 32-bit programs (label linux32) and of the Windows
# programs (label windows, under wine) run with the optimised build only:
# they test those builds' binaries, not the sanitized ones.
test: build linux32 windows
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --label-exclude '^(unit|linux32|windows)$$'
	@$(MAKE) test-asan
	@$(MAKE) fuzz FUZZ_SECONDS=2

test-asan: deps
	@cmake -S . -B $(BUILD_ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEY_SANITIZE=ON -DKEY_BUILD_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ctest --output-on-failure -j $(JOBS) --label-exclude '^(linux32|windows)$$'

# Every file reader under libFuzzer for FUZZ_SECONDS each, JOBS targets at a
# time, from the seeds in tests/fuzz/corpus.
fuzz: deps
	@bash scripts/fuzz.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(JOBS)

# The main job on a real brain scan; outputs under $(BUILD)/demo.
demo: build
	@bash scripts/demo.sh $(BUILD)

# Micro-benchmarks of the hot loops, then whole program runs on real scans,
# then the Windows programs under wine paired with the Linux ones.
bench: deps windows
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DKEY_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@for b in $(BUILD)/bench/bench_*; do echo "== $$b"; $$b; done
	@bash scripts/bench-programs.sh $(BUILD)
	@bash scripts/bench-windows.sh $(BUILD) $(BUILD_WINDOWS)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_FUZZ) $(BUILD_LINUX32) $(BUILD_WINDOWS)
