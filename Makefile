# The two commands of the README.  Both install what is missing first.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: demo test tsan bench deps clean fuzz

deps:
	@bash scripts/install-deps

demo: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@bash tools/demo.sh build/release

test: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)
	@$(MAKE) --no-print-directory tsan

# The thread tests (label threads) under ThreadSanitizer: only their targets are built.
tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target \
	  $$(ctest --preset tsan -N | sed -n 's/^ *Test *#[0-9]*: *//p')
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	@for b in build/release/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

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
