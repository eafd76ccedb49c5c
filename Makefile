# Quick start: `make test` and `make run` (see README.md).
BUILD_DIR ?= build
HOME_DIR ?= /opt/kelto-manager
JOBS ?= $(shell nproc)
ASAN_BUILD_DIR ?= build-asan
FUZZ_BUILD_DIR ?= build-fuzz
CALLS_BUILD_DIR ?= build-calls
FUZZ_SECONDS ?= 30
# WERROR=ON makes every compiler warning fail the build (.ci/run sets it).
WERROR ?= OFF
UBSAN_OPTIONS := halt_on_error=1:print_stacktrace=1:suppressions=$(CURDIR)/cmake/ubsan.supp

# Clones in other folders share the compiler cache: paths are taken relative to
# the clone, and the build folder is left out of the key of objects with debug info.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build calls test test-asan fuzz run bench clean

deps:
	./scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DKELTO_WERROR=$(WERROR)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# A test that fails runs once more: its first failure stays in the output, and only a
# failure twice in a row fails the run. The tests that needed their second run are listed
# at the end with their first failure: each is a fault to mend. A status that could not be
# written (a full disk) fails the run.
CTEST_RETRIED = { ctest --output-on-failure -j $(JOBS) --repeat until-pass:2; echo $$? > ctest.status; } 2>&1 \
	| tee ctest.log; $(CURDIR)/scripts/retried-tests.sh ctest.log; \
	status=$$(cat ctest.status 2>/dev/null); [ -n "$$status" ] || echo "ctest's status was not written: the run counts as failed"; \
	exit $${status:-1}

# The products alone, unoptimised and linked with what they cannot reach dropped: the
# uncalled check reads from them what the product calls; a product that calls a test
# seam fails here.
calls: deps
	cmake -S . -B $(CALLS_BUILD_DIR) -G Ninja -DKELTO_CALL_GRAPH=ON
	cmake --build $(CALLS_BUILD_DIR) -j $(JOBS) --target products

test: deps build calls
	cd $(BUILD_DIR) && $(CTEST_RETRIED)

# Every test built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps calls
	cmake -S . -B $(ASAN_BUILD_DIR) -G Ninja -DKELTO_SANITIZE=ON -DKELTO_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && export UBSAN_OPTIONS=$(UBSAN_OPTIONS) && $(CTEST_RETRIED)

# Every fuzz/<target>/<name>.cpp program, FUZZ_SECONDS each, JOBS at once.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DKELTO_FUZZ=ON -DKELTO_WERROR=$(WERROR) \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target fuzzers
	./fuzz/run.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(JOBS)

run: deps build
	cmake --install $(BUILD_DIR) --prefix $(HOME_DIR)
	./scripts/run.sh $(HOME_DIR)

bench: deps build
	./scripts/run-benches.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_BUILD_DIR) $(FUZZ_BUILD_DIR) $(CALLS_BUILD_DIR)
