# Set-up commands. `make run` and `make test` install what is missing first.
JOBS ?= $(shell nproc)
# About a third of the tests' time is spent waiting on a peer, a timer or a frozen service with the
# processor idle, so one test more than there are processors runs beside them. The tests that bound
# how fast the program answers while a peer hangs raise their own priority (tests/e2e/run_alone.cpp).
TEST_JOBS ?= $(shell echo $$(( $(JOBS) + 1 )))
TEST_DIR := build/test
RUN_DIR := build/release
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 20
CMAKE_COMMON := -G Ninja -Wno-dev
# Every test case starts its binary anew, and registering each string literal and global of the
# whole program with AddressSanitizer was a third of that start. The tests skip it; heap, stack and
# use-after-free checks stay, UBSan still bounds-checks fixed-size arrays, and the fuzz targets (the
# readers of outside input) run with global checks on.
TEST_ASAN_OPTIONS := detect_leaks=1:report_globals=0

.PHONY: deps build test run bench fuzz clean

deps:
	@bash tools/deps.sh

$(TEST_DIR)/build.ninja:
	@cmake -S . -B $(TEST_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DZORV_SANITIZE=ON \
		-DZORV_TEST_JOBS=$(TEST_JOBS) >/dev/null

$(RUN_DIR)/build.ninja:
	@cmake -S . -B $(RUN_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_TESTS=OFF >/dev/null

$(BENCH_DIR)/build.ninja:
	@cmake -S . -B $(BENCH_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DZORV_TESTS=OFF -DZORV_BENCH=ON >/dev/null

build: deps $(RUN_DIR)/build.ninja
	@cmake --build $(RUN_DIR) -j $(JOBS)

test: deps $(TEST_DIR)/build.ninja
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ASAN_OPTIONS=$(TEST_ASAN_OPTIONS) UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

run: build
	@bash tools/run.sh $(RUN_DIR)

bench: deps $(BENCH_DIR)/build.ninja
	@cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $$(find $(BENCH_DIR)/bench -maxdepth 3 -type f -executable -name 'bench_*' ! -name bench_window_start | sort); do \
		echo "== $$b"; $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done
	@echo "== bench/window_start.sh"; bash bench/window_start.sh $(RUN_DIR)

fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 \
		-DZORV_TESTS=OFF -DZORV_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz_all
	@bash tools/fuzz.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(JOBS)

clean:
	rm -rf build
