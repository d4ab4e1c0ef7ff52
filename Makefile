# Entry points for people: `make test` and `make demo` set up what they need, build and run.
BUILD ?= build
SANITIZE ?= 0
CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
ifeq ($(SANITIZE),1)
CMAKE_FLAGS += -DZOMEK_SANITIZE=ON
endif

.PHONY: all deps build test demo clean format

all: build

deps:
	@bash tools/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j2

clean:
	rm -rf build build-*

demo: build
	bash tools/demo $(BUILD)

format:
	@bash tools/check-format --fix
