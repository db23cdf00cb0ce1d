# The two commands that matter: `make test` and (from the service on) `make run`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
BENCH_BUILD ?= build-bench
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -G Ninja
# The compiler cache names files relative to the checkout, so that every clone
# and work tree of the repository shares one cache.
export CCACHE_BASEDIR  := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all deps configure build run test unit-test asan-test tsan-test asan-build tsan-build asan-run tsan-run bench clean format format-check

all: build

deps:
	bash scripts/deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The demonstration lab (needs root): LAN client, gateway with the service
# and the driver inside it, WAN server; stays until Ctrl-C. Builds the
# service program and the administration GUI whose command it prints.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target ZTSvc ZTGui
	bash scripts/run-lab $(BUILD)

# Everything: the normal build with every test, then the unit tests again
# under AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# network and driver unit tests under ThreadSanitizer. The sanitizer trees
# build only the programs their pass runs (the target unit_tests), at the
# lowest priority while the normal tree's tests run (scripts/test-all).
test: format-check build
	MAKE='$(MAKE)' bash scripts/test-all $(BUILD) $(JOBS)

unit-test: format-check build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

asan-test:
	$(MAKE) --no-print-directory asan-build
	$(MAKE) --no-print-directory asan-run

tsan-test:
	$(MAKE) --no-print-directory tsan-build
	$(MAKE) --no-print-directory tsan-run

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZT_SANITIZE=ON -DZT_SYSTEM_TESTS=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS) --target unit_tests

asan-run:
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -L unit --timeout 600

# The unit tests of the layers whose threads share state: sockets, servers,
# shaper and timers, the TCP file and GET clients, the configuration's
# applies beside its readers, the engine's packet threads trading buffers
# and batches, the driver, the IRC
# filter, whose connections read each other's expected entries, the
# filters' listeners beside the sides they hand timer starts to, and the
# log's writer thread, the web server's connections with their CGI runs,
# the VPN manager's role threads, the relay's servers, the GUI list's
# filler thread and the GUI's link thread, and the GUI link server's
# connections sharing the state cache's one pass.
TSAN_TESTS := ^(net_|core_node_pools_|accounts_threaded_|config_apply_|engine_threaded_|driver_|tcpfilter_irc_|tcpfilter_listener_|log_|web_server_|web_slowloris_|web_cgi_|vpn_manager_|relay_|guifw_list_|loglists_|guishell_link_|guishell_data_|client_session_|guilink_server_)
tsan-build: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZT_TSAN=ON -DZT_SYSTEM_TESTS=OFF \
	  -DZT_UNIT_FILTER='$(TSAN_TESTS)'
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target unit_tests

tsan-run:
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) -L unit -R '$(TSAN_TESTS)' --timeout 600

bench: deps
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZT_BENCH=ON -DZT_SYSTEM_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run $(BENCH_BUILD)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

# Every C++ file as the repository's .clang-format writes it.
format-check: deps
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(BENCH_BUILD)
