# Quick start: `make test` and `make run` (see README.md).
BUILD_DIR ?= build
HOME_DIR ?= /opt/kelto-manager
JOBS ?= $(shell nproc)

export CCACHE_BASEDIR := $(CURDIR)

.PHONY: deps configure build test run bench clean

deps:
	./scripts/install-deps.sh

configure:
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: deps build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: deps build
	cmake --install $(BUILD_DIR) --prefix $(HOME_DIR)
	./scripts/run.sh $(HOME_DIR)

bench: deps build
	./scripts/run-benches.sh $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
