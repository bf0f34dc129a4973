# Quick start: `make run` builds and runs the agent on the bundled
# configuration; `make test` builds and runs every test, then again under
# AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer,
# and cross-builds the 64-bit Windows program and its test programs and runs
# them under Wine (`make test-windows` does that part alone); `make windows`
# builds the Windows program alone; `make fuzz` builds the libFuzzer targets with clang
# and runs each for FUZZ_SECONDS; `make valgrind` runs the unit tests under
# memcheck; `make soak` runs the long fault cases and the soak (over ten
# minutes; it prints its figures); `make bench-relay` measures the agent
# beside socat, HAProxy and a direct connection (BENCH_ARGS=--quick for a
# short run); `make package` builds the Debian package and the Windows .zip.

JOBS    ?= $(shell nproc)
BUILD   ?= build
CMAKE   ?= cmake
CTEST   ?= ctest
CPACK   ?= cpack
FUZZ_SECONDS ?= 300
FUZZ_TARGETS = $(notdir $(basename $(wildcard tests/fuzz/*_fuzz.cpp)))
SANFLAGS = -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKOR_BUILD_BENCH=OFF

export ASAN_OPTIONS  := detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS := print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS  := halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp

RUN      = $(abspath $(BUILD))/run
WINDOWS  = $(BUILD)-windows

.PHONY: all deps build run package test test-normal test-asan test-tsan windows windows-config windows-build test-windows fuzz valgrind soak bench bench-relay clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j$(JOBS)

# A live relay in a run root of its own (run/bin holds the programs beside a
# copy of the bundled configuration; the log goes to run/log): the
# simulator, the agent and a short client session, all stopped at the end.
run: build
	@scripts/run.sh $(BUILD) $(RUN)

# The packages, from the programs alone (not the test programs):
# $(BUILD)/paquete/kordlv_<version>_amd64.deb, rooted at /opt/kordlv with
# the systemd unit kordlv.service, and $(WINDOWS)/paquete/kordlv-<version>-win64.zip
# with the same layout in the folder kordlv.
package: deps windows-config
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j$(JOBS) --target kordlv korhost korcliente
	cd $(BUILD) && $(CPACK) -G DEB
	$(CMAKE) --build $(WINDOWS) -j$(JOBS) --target kordlv korhost korcliente
	cd $(WINDOWS) && $(CPACK) -G ZIP

test: test-normal test-asan test-tsan test-windows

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

# The Windows build: MinGW-w64 with static ACE, Crypto++ and GoogleTest made
# once by scripts/windows-deps.sh into a cache outside the clone. Its tests
# run under Wine; the end-to-end one also runs the Linux simulator and client
# of the normal build, which it is told where to find.
windows-config: deps
	deps=$$(scripts/windows-deps.sh) && \
	$(CMAKE) -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DKOR_WINDOWS_DEPS=$$deps \
	  -DCMAKE_BUILD_TYPE=Release -DKOR_BUILD_BENCH=OFF -DKOR_LINUX_BUILD=$(abspath $(BUILD))

windows: windows-config
	$(CMAKE) --build $(WINDOWS) -j$(JOBS) --target kordlv

windows-build: build windows-config
	$(CMAKE) --build $(WINDOWS) -j$(JOBS)

test-windows: windows-build
	cd $(WINDOWS) && $(CTEST) --output-on-failure -j$(JOBS)

# Targets run one after the other, each for FUZZ_SECONDS, from its own seeds
# in tests/fuzz/corpus/<name> (only read; <name> is the target less
# "_fuzz"). New inputs found go to $(BUILD)-fuzz/corpus/<target>, findings
# to $(BUILD)-fuzz/. The codecs report library errors on standard error: the
# targets' own output is closed (libFuzzer keeps its reports).
fuzz: deps
	$(CMAKE) -S . -B $(BUILD)-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOR_BUILD_FUZZ=ON -DKOR_BUILD_TESTS=OFF -DKOR_BUILD_BENCH=OFF
	$(CMAKE) --build $(BUILD)-fuzz -j$(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(BUILD)-fuzz/corpus/$$t && \
	  $(BUILD)-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -close_fd_mask=3 \
	    -artifact_prefix=$(BUILD)-fuzz/$$t- $(BUILD)-fuzz/corpus/$$t tests/fuzz/corpus/$${t%_fuzz} || exit 1; \
	done

# Every test program under memcheck (logs in $(BUILD)/valgrind/); a name
# pattern in VALGRIND_TESTS narrows the run.
valgrind: build
	@scripts/valgrind.sh $(BUILD) '$(or $(VALGRIND_TESTS),.)'

# The fault cases too long for `make test` (KOR_PRUEBAS_LARGAS lets them
# run), then the soak: 50 clients on 5 connections for KOR_SOAK_SEGUNDOS
# (600), and 100 idle sessions for KOR_SOAK_REPOSO (30) seconds.
soak: build
	$(CMAKE) --build $(BUILD) -j$(JOBS) --target kor_soak
	KOR_PRUEBAS_LARGAS=1 $(BUILD)/tests/service_fallas_test --gtest_filter='*TenDropsIn100000Records*'
	$(BUILD)/tests/kor_soak

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

# The relay beside socat and HAProxy on loopback: three repetitions with the
# relays alternating, each followed by the agent's own runs (bursts at
# DEBUG=10, session start, 100 idle sessions); medians and the goals table in
# $(BUILD)/bench-relay/ (relay.md, relay.json, relay.png). The packages it
# needs are installed when missing.
BENCH_ARGS ?=
bench-relay: deps
	@scripts/bench-deps.sh
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j$(JOBS) --target kordlv relay_bench
	/usr/bin/python3 bench/relay_bench.py --build $(BUILD) --out $(BUILD)/bench-relay $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-tsan $(BUILD)-fuzz $(WINDOWS)
