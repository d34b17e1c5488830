# Quillox: `make run` to use it, `make test` to check all of it.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Paths relative to the checkout, so a fresh clone elsewhere still hits the compiler cache; with
# debug information the build directory would otherwise be part of every cache key.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all setup build web cpp run test test-cpp test-web test-e2e test-desktop bench lint clean

all: build

setup:
	@bash scripts/setup

web: setup
	cd web && npm run --silent build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

cpp: web $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build: web cpp

run: build
	@bash scripts/run

# Each suite runs even when an earlier one failed; the target fails if any did.
test: build
	@status=0; \
	$(MAKE) --no-print-directory test-cpp || status=1; \
	$(MAKE) --no-print-directory test-web || status=1; \
	$(MAKE) --no-print-directory test-e2e || status=1; \
	$(MAKE) --no-print-directory test-desktop || status=1; \
	exit $$status

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 900

test-web:
	cd web && npx vitest run

test-e2e:
	@if ls tests/e2e/*.test.ts >/dev/null 2>&1; then cd web && npx vitest run --config vitest.e2e.config.ts; else echo "no browser tests yet"; fi

test-desktop:
	@if [ -x tests/desktop/run ]; then tests/desktop/run; else echo "no desktop tests yet"; fi

bench: build
	@bash bench/run

lint:
	cd web && npx eslint . && npx prettier --check .

clean:
	rm -rf $(BUILD) web/out
