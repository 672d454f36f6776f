# Caldora: `make run` starts the application, `make test` runs every test.
# Both install what is missing first (scripts/deps.sh, Debian 12 packages and npm packages).

BUILD ?= build
JOBS ?= $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps frontend configure build run test test-native test-sanitize test-frontend test-e2e fuzz clean

all: build

deps:
	@bash scripts/deps.sh

frontend: deps
	npm --prefix frontend run build

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: frontend configure
	ninja -C $(BUILD) -j$(JOBS)

run: build
	$(BUILD)/src/shell/caldora

test: build
	@bash scripts/test.sh $(BUILD)

test-native: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The native suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in its own folder.
SANITIZE_BUILD ?= build-asan
test-sanitize: frontend
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCALDORA_SANITIZE=ON
	ninja -C $(SANITIZE_BUILD) -j$(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j$(JOBS) --timeout 1800

test-frontend: deps
	npm --prefix frontend test

test-e2e: build
	bash scripts/e2e.sh $(BUILD)

# Fuzzing of the ZIP reader and HTML to Markdown, bounded in time (not part of CI).
fuzz:
	@bash scripts/fuzz.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) frontend/dist
