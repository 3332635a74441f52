# The two commands of the README.  Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test tsan bench bench-instructions bench-baseline deps clean fuzz format format-check

deps:
	@bash scripts/install-deps

demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@bash tools/demo.sh build/release

# The ci build and its tests, and beside them the ThreadSanitizer build and the
# thread tests (scripts/run-tests).
test: deps
	@bash scripts/run-tests $(JOBS)

# The thread tests (label threads) under ThreadSanitizer: only the executables
# that hold them are built (the target qz_thread_tests), then the results by
# name of their suites (scripts/suite-report).
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target qz_thread_tests
	rm -rf build/tsan/suite-reports
	ctest --preset tsan -j $(JOBS)
	@python3 scripts/suite-report build/tsan

# One format for the tree (scripts/format); CI runs the check before the tests.
format: deps
	@bash scripts/format

format-check: deps
	@bash scripts/format --check

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# The instruction counts of the query loops, the start-up and the monitor's
# sample under callgrind (bench/README.md): one line per figure, NAME VALUE, then
# each against bench/baseline-instructions.txt, flagged (and the run failed) when
# more than 3 % above it.  bench-baseline writes this run's figures as the new
# baseline.
bench-instructions: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target instruction_counts
	@bash scripts/bench-instructions build/release

bench-baseline: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target instruction_counts
	@bash scripts/bench-instructions --write-baseline build/release

# The libFuzzer targets (clang, ASan + UBSan): each runs FUZZ_SECONDS over a scratch
# copy of its seed corpus; new crashes are left in build/fuzz/artifacts/.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)
	@bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
