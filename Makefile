# Quick start: `make run` builds and runs the agent on the bundled
# configuration; `make test` builds and runs every test, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer.

JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   ?= cmake
CTEST   ?= ctest
SANFLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKOR_BUILD_BENCH=OFF

export ASAN_OPTIONS  := detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS  := halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

RUN      = $(abspath $(BUILD))/run

.PHONY: all deps build run test test-normal test-asan test-tsan bench clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j$(JOBS)

# A run root of its own: the program in run/bin beside a fresh copy of the
# bundled configuration; the log goes to run/log.
run: build
	@mkdir -p $(RUN)/bin
	cp $(BUILD)/service/kordlv $(RUN)/bin/kordlv
	cp config/KORDLV.cfg $(RUN)/bin/KORDLV.cfg
	@cd $(RUN)/bin && ./kordlv KORDLV -d; rc=$$?; \
	  echo "kordlv ended with $$rc; log: $(RUN)/log/KORDLV$${PROCESS_ID:+.$$PROCESS_ID}.log"; exit $$rc

test: test-normal test-asan test-tsan

test-normal: build
	cd $(BUILD) && $(CTEST) --output-on-failure -j$(JOBS)

test-asan: deps
	$(CMAKE) -S . -B $(BUILD)-asan -DKOR_SANITIZE=address $(SANFLAGS)
	$(CMAKE) --build $(BUILD)-asan -j$(JOBS)
	cd $(BUILD)-asan && $(CTEST) --output-on-failure -j$(JOBS)

# ThreadSanitizer needs a fixed address layout on kernels with many random
# mmap bits, hence setarch -R.
test-tsan: deps
	$(CMAKE) -S . -B $(BUILD)-tsan -DKOR_SANITIZE=thread $(SANFLAGS)
	$(CMAKE) --build $(BUILD)-tsan -j$(JOBS)
	cd $(BUILD)-tsan && setarch $$(uname -m) -R $(CTEST) --output-on-failure -j$(JOBS)

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz
