# The two commands of a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all build test demo clean deps validation bench

all: build

deps:
	@./tools/install-deps

$(BUILD)/build.ninja $(BUILD)/Makefile:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	./tools/demo $(BUILD)/zeplix7

# Regenerates docs/validation.md and docs/validation/*.svg from the model.
validation: build
	./$(BUILD)/zeplix-validation --root . --out docs

# The benchmarks (not part of `make test`): the efficiency model against its
# exponentials, one search, and whole 12 x 30 activity runs at 1, 2, 4 and
# all hardware threads, with the speed-ups and the peak memory.
bench: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target zeplix-bench
	./$(BUILD)/bench/zeplix-bench

clean:
	rm -rf $(BUILD)
