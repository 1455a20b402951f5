# The two commands: `make run` and `make test`. Both install what is missing
# (Debian packages, as root) and build first.
BUILD_DIR ?= build
ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps configure build run test bench install clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	$(BUILD_DIR)/ombrix-quantile $(ARGS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j 2

bench: build
	scripts/bench $(BUILD_DIR)

install: build
	install -m 0755 $(BUILD_DIR)/ombrix-quantile /usr/local/bin/ombrix-quantile

clean:
	rm -rf $(BUILD_DIR)
