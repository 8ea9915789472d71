# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build test demo clean deps validation validation-coverage validation-tracing bench sanitize tsan fuzz

all: build

deps:
	@./tools/install-deps

$(BUILD)/build.ninja $(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

# Every test, then every test again on a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (a finding fails the test that met it).
test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) sanitize

# The sanitizer build is optimised at -O1 with line tables only (-g1): it
# compiles in half the time of -O2 -g, and its reports still name the file
# and line of every frame. It leaves out the validation and coverage tools,
# whose pages the Release build checks byte for byte (the Python module and
# the benchmarks are not built with the sanitizers either).
SANITIZE_BUILD ?= build-asan
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DZEPLIX_SANITIZE=ON -DZEPLIX_BENCH=OFF -DZEPLIX_VALIDATION_TOOLS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

# The thread tests on a build with ThreadSanitizer: the driver's and the
# command line's tests, which run the pass pool on several threads, the
# budget's, whose propagation and Monte Carlo draws run on several threads,
# and the runs at several thread counts. Not part of `make test`. A data race fails
# the test that met it.
TSAN_BUILD ?= build-tsan
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DZEPLIX_TSAN=ON -DZEPLIX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L '^(driver|app|budget|threads)$$'

# The libFuzzer targets of the readers, built with clang 19 and the
# sanitizers (tools/install-deps --fuzz installs them), run for FUZZ_SECONDS
# each, FUZZ_JOBS at the same time (tests/fuzz/README.md).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(shell n=$$(nproc); echo $$(( n < 4 ? n : 4 )))
fuzz:
	./tools/install-deps --fuzz
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPLIX_FUZZ=ON -DZEPLIX_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz-targets
	./tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS)

demo: build
	./tools/demo $(BUILD)/zeplix7

# Regenerates docs/validation.md and docs/validation/*.svg from the model.
validation: build
	./$(BUILD)/zeplix-validation --root . --out docs

# Regenerates docs/validation-coverage.md and its plot: the coverage study of
# the uncertainty budget (about 13 min on 4 threads; COVERAGE_SEEDS
# measurements per case from the seed block COVERAGE_SEED_BASE, which no test
# uses; COVERAGE_DRAWS Monte Carlo draws of each, 0 for none: 50 add about
# 8 s of one thread per measurement).
COVERAGE_SEEDS ?= 200
COVERAGE_DRAWS ?= 0
COVERAGE_SEED_BASE ?= 900000
ZEPLIX_THREADS ?= 6
validation-coverage: build
	cmake --build $(BUILD) -j $(JOBS) --target zeplix-coverage
	./$(BUILD)/zeplix-coverage --root . --out docs --seeds $(COVERAGE_SEEDS) --draws $(COVERAGE_DRAWS) --seed-base $(COVERAGE_SEED_BASE) --threads $(ZEPLIX_THREADS)

# Regenerates docs/validation-tracing.md: the coverage study of the
# efficiency tracing's budget on fresh simulated two-tube measurements
# (TRACING_SEEDS of them for each nuclide; about a minute on 4 threads).
TRACING_SEEDS ?= 100
validation-tracing: build
	cmake --build $(BUILD) -j $(JOBS) --target zeplix-tracing-coverage
	./$(BUILD)/zeplix-tracing-coverage --root . --out docs --seeds $(TRACING_SEEDS) --threads $(ZEPLIX_THREADS)

# The benchmarks (not part of `make test`): the efficiency model against its
# exponentials, one search, and whole 12 x 30 activity runs at 1, 2, 4 and
# all hardware threads, with the speed-ups and the peak memory; then the
# paired figures (ZEPLIX_BENCH_PAIRS, ZEPLIX_BENCH_REFERENCE: README).
bench: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target zeplix-bench
	./$(BUILD)/bench/zeplix-bench

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
