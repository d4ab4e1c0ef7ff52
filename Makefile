# Entry points for people: `make test` and `make demo` set up what they need, build and run.
BUILD ?= build
SANITIZE ?= 0
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifeq ($(SANITIZE),1)
CMAKE_FLAGS += -DZOMEK_SANITIZE=ON
endif

.PHONY: all deps build test demo clean format bench bench-runs bench-fleet package dist

all: build

deps:
	@bash tools/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2 -LE fleet

# zomek_VERSION_amd64.deb and zomek-VERSION.x86_64.rpm in $(BUILD), built by CPack.
package: build
	@bash tools/install-deps rpm dpkg-dev file
	cmake --build $(BUILD) --target package

# The source tarball zomek-VERSION.tar.gz, from which packaging/zomek.spec builds the RPM on EL9.
dist: build
	cmake --build $(BUILD) --target package_source

clean:
	rm -rf build build-*

# The benchmarks (never part of test), each printing its targets: the whole runs, then the
# fleet rollout. BENCH_ARGS=--quick and BENCH_FLEET_ARGS="--nodes 4 --flash 5" for a short try.
bench: bench-runs bench-fleet

BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
bench-runs: deps
	@bash tools/install-deps gnuplot-nox valgrind
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) --target zomek hfi1_eprom_sim run_usage
	python3 bench/whole_run.py --zomek $(BENCH_BUILD)/zomek \
	  --eprom-sim $(BENCH_BUILD)/sim/hfi1_eprom_sim \
	  --launcher $(BENCH_BUILD)/bench/run_usage --plot $(BENCH_BUILD)/whole_run.png $(BENCH_ARGS)

# The fleet rollout on test nodes (root, for the network namespaces).
BENCH_FLEET_ARGS ?=
bench-fleet: build
	@bash tools/install-deps ansible-core openssh-server openssh-client iproute2 procps
	python3 bench/fleet.py --zomek $(BUILD)/zomek --eprom-sim $(BUILD)/sim/hfi1_eprom_sim \
	  $(BENCH_FLEET_ARGS)

demo: build
	bash tools/demo $(BUILD)

format:
	@bash tools/check-format --fix
