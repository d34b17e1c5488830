# Quillox: `make run` to use it, `make test` to check all of it.
SHELL := /bin/bash
BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_DIR ?= $(HOME)/.cache/ccache
# Paths relative to the checkout, so a fresh clone elsewhere still hits the compiler cache; with
# debug information the build directory would otherwise be part of every cache key.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all setup build web cpp programs run package test test-cpp test-web test-e2e test-desktop \
	test-package bench lint clean

all: build

setup:
	@bash scripts/setup

# The web build runs only when something it reads has changed: a build that rewrites web/out
# would make every later step (embedding, linking the host) run again too.
WEB_INPUTS := $(shell find web -path web/node_modules -prune -o -path web/out -prune \
	-o -type f -print 2>/dev/null)
web/out/index.html: $(WEB_INPUTS) | setup
	cd web && npm run --silent build
	@touch $@

web: web/out/index.html

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

cpp: web $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build: web cpp

# Only the two programs that run: the test binaries wait for make test.
programs: web $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target quillox quillox-server

run: programs
	@bash scripts/run

package: build
	@BUILD=$(BUILD) bash scripts/package

# Each suite runs even when an earlier one failed; the target fails if any did.
test: build
	@status=0; \
	$(MAKE) --no-print-directory test-cpp || status=1; \
	$(MAKE) --no-print-directory test-web || status=1; \
	$(MAKE) --no-print-directory test-e2e || status=1; \
	$(MAKE) --no-print-directory test-desktop || status=1; \
	$(MAKE) --no-print-directory test-package || status=1; \
	exit $$status

test-cpp:
	cd $(BUILD) && ctest --output-on-failure -j 2 --timeout 900

test-web:
	cd web && npx vitest run

test-e2e:
	@if ls tests/e2e/*.test.ts >/dev/null 2>&1; then cd web && npx vitest run --config vitest.e2e.config.ts; else echo "no browser tests yet"; fi

test-desktop:
	@if [ -x tests/desktop/run ]; then tests/desktop/run; else echo "no desktop tests yet"; fi

test-package:
	@BUILD=$(BUILD) tests/package/run

bench: build
	@bash bench/run

lint:
	cd web && npx eslint . && npx prettier --check .

clean:
	rm -rf $(BUILD) web/out
