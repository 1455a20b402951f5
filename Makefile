# The two commands: `make run` and `make test`. Both install what is missing
# (Debian packages, as root) and build first: `make run` only the executable
# (with only the packages that building it needs), `make test` everything
# (tests and benchmarks too, in the same build tree).
BUILD_DIR ?= build
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps build-deps deb-deps configure configure-executable build run test bench install \
	clean check-sanitize format-check fuzz references accuracy-sample accuracy-plots deb check-deb

all: build

deps:
	@scripts/install-deps

build-deps:
	@scripts/install-deps --build

# For the Debian package alone: its Build-Depends, dpkg-dev and lintian.
deb-deps:
	@scripts/install-deps --deb

# For the executable alone: configured once, without the tests and
# benchmarks (which need grpc++). Afterwards ninja runs cmake again by itself
# whenever a CMakeLists.txt changes.
configure-executable: build-deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ]; then \
	  echo "make: configuring $(BUILD_DIR)/ for the executable (cmake, Ninja, Release)"; \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DOMBRIX_BUILD_TESTS=OFF -DOMBRIX_BUILD_BENCH=OFF; \
	fi

# For everything: a tree configured for the executable alone is configured
# again with the tests and benchmarks, keeping what it has built.
configure: deps
	@if [ ! -f $(BUILD_DIR)/build.ninja ] || \
	    grep -q '^OMBRIX_BUILD_\(TESTS\|BENCH\):BOOL=OFF$$' $(BUILD_DIR)/CMakeCache.txt; then \
	  echo "make: configuring $(BUILD_DIR)/ with the tests and benchmarks (cmake, Ninja, Release)"; \
	  cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DOMBRIX_BUILD_TESTS=ON -DOMBRIX_BUILD_BENCH=ON; \
	fi

build: configure
	@cmake --build $(BUILD_DIR)

run: configure-executable
	@echo "make: building $(BUILD_DIR)/ombrix-quantile"
	@cmake --build $(BUILD_DIR) --target ombrix-quantile
	$(BUILD_DIR)/ombrix-quantile $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2

# Recomputes the reference tables of the accuracy tests with mpmath (hours;
# REFERENCE_POINTS per function kind, REFERENCE_JOBS processes).
REFERENCE_POINTS ?= 60
REFERENCE_JOBS ?= 2
references: deps
	cd tests/distribution/reference && \
	  /usr/bin/python3 generate_sweep.py sweep.csv $(REFERENCE_POINTS) $(REFERENCE_JOBS) && \
	  /usr/bin/python3 generate_sweep.py --cases cases.txt cases.csv $(REFERENCE_JOBS) && \
	  /usr/bin/python3 generate_sweep.py --cases seams.txt seams.csv $(REFERENCE_JOBS) && \
	  /usr/bin/python3 generate_sweep.py --near-boundaries near_boundaries.csv 60 $(REFERENCE_JOBS)

# Recomputes the sample behind the accuracy pictures with mpmath (about
# half an hour; ACCURACY_POINTS per function kind, REFERENCE_JOBS processes).
ACCURACY_POINTS ?= 300
accuracy-sample: deps
	cd bench/accuracy && \
	  /usr/bin/python3 generate_sample.py sample.csv $(ACCURACY_POINTS) $(REFERENCE_JOBS)

# The accuracy pictures alone (make bench draws them too): ours and Boost's
# errors on the sample, bench/accuracy/*.png.
accuracy-plots: build
	scripts/bench $(BUILD_DIR) --plots

bench: build
	scripts/bench $(BUILD_DIR)

# The test suite under AddressSanitizer and UndefinedBehaviorSanitizer (all
# but the fleet tests, whose restarts are timed under load), then
# the server's tests under ThreadSanitizer.
check-sanitize: deps
	@cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
	  -DOMBRIX_SANITIZE=address,undefined -DOMBRIX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-asan
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure -j 2 -LE fleet
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
	  -DOMBRIX_SANITIZE=thread -DOMBRIX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-tsan --target ombrix-quantile rpc_test rpc_unit_test \
	  service_methods_test life_test
	TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp:halt_on_error=1 \
	  ctest --test-dir build-tsan --output-on-failure -j 2 \
	  -R '^(RpcTest|ServerProcessTest|EventLoopTest|SessionTest|LifeTest|Drain|Health|LifeServerTest)'

# The C++ sources as .clang-format lays them out (clang-format -i FILE
# applies it).
format-check: deps
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

# Each libFuzzer target for FUZZ_SECONDS on its seed corpus (clang).
fuzz: deps
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DOMBRIX_FUZZ=ON -DOMBRIX_BUILD_TESTS=OFF \
	  -DOMBRIX_BUILD_BENCH=OFF >/dev/null
	@cmake --build build-fuzz --target fuzzers
	scripts/fuzz build-fuzz $(FUZZ_SECONDS)

# The Debian package, built the standard way (debian/, dpkg-buildpackage)
# from a copy of the tree in $(BUILD_DIR)/deb, where the .deb lands; then
# lintian's verdict on it. It needs only debian/control's Build-Depends,
# dpkg-dev and lintian (make check-deb needs the test build too).
deb: deb-deps
	rm -rf $(BUILD_DIR)/deb
	mkdir -p $(BUILD_DIR)/deb/src
	tar -c --exclude=./.git --exclude='./build*' --exclude='./obj-*' . | \
	  tar -x -C $(BUILD_DIR)/deb/src
	cd $(BUILD_DIR)/deb/src && dpkg-buildpackage -b -us -uc
	lintian --fail-on error $(BUILD_DIR)/deb/ombrix-quantile_*.deb

# The package installed into a temporary root and run (see
# tests/package/check_package.sh).
check-deb: deb build
	tests/package/check_package.sh $(BUILD_DIR)/deb/ombrix-quantile_*_amd64.deb \
	  $(BUILD_DIR)/tests/rpc_probe

install: configure-executable
	@cmake --build $(BUILD_DIR) --target ombrix-quantile
	install -m 0755 $(BUILD_DIR)/ombrix-quantile /usr/local/bin/ombrix-quantile

clean:
	rm -rf $(BUILD_DIR)
