# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR ?= build
# The simulated NodeQ that `make run` starts: its address and its (demo) password.
SIM_ADDRESS ?= 127.0.0.1:8080
SIM_DEMO_PASSWORD := nodeq-demo
SIM_PASSWORD ?= $(SIM_DEMO_PASSWORD)
export SIM_ADDRESS SIM_PASSWORD SIM_DEMO_PASSWORD
JOBS ?= $(shell nproc)

.PHONY: run test deps build build-run ui-deps configure test-core test-ui test-e2e lint format bench clean package

# What `make run` starts: the app (with its page and packaged firmware image), the simulator
# and the script compiler. The test binaries and benchmarks wait for `make test`.
RUN_TARGETS := ostrel-configurator nodeq-sim ostrelc

run: build-run
	./scripts/run.sh

test: build
	./scripts/test.sh

deps:
	./scripts/install-deps.sh

ui-deps: deps
	./scripts/install-ui-deps.sh

configure: ui-deps
	cmake -S . -B $(BUILD_DIR) -G Ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target $(RUN_TARGETS)

# The Debian package of this build: $(BUILD_DIR)/ostrel-configurator_VERSION_ARCH.deb.
package: build
	cmake --build $(BUILD_DIR) --target package

test-core: build
	./scripts/test.sh core

test-ui: build
	./scripts/test.sh ui

test-e2e: build
	./scripts/test.sh e2e

lint: ui-deps
	cd ui && npm run lint && npm run typecheck

format:
	find core device tests -name '*.cpp' -o -name '*.h' | xargs clang-format -i
	cd ui && npm run format

bench: build
	for b in bench/*.sh; do echo "== $$b"; OSTREL_BIN_DIR=$(BUILD_DIR)/bin "$$b"; done

clean:
	rm -rf $(BUILD_DIR)

screenshots: build
	OSTREL_BIN_DIR=$(BUILD_DIR)/bin tests/e2e/run.sh --screenshots docs/screenshots
.PHONY: screenshots
