# Entry points: `make run` and `make test` install what is missing, build and run.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
# WERROR=ON turns compiler warnings into errors (CI builds with it).
WERROR     ?= OFF
# Where make install puts Kelta (DESTDIR, when set, is put before it).
PREFIX     ?= /usr/local

.PHONY: all bootstrap build run test install package sanitize fuzz bench format check-format clean

all: build

bootstrap:
	@bash scripts/bootstrap.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELTA_WERROR=$(WERROR)

build: bootstrap $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The desktop program with the example ring as lattice window. Without a display kelta-cli
# stands in for it: the closed ring as Close Lattice prints it, and the Betas plot as a picture.
run: build
	@if [ -n "$$DISPLAY" ] || [ -n "$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD)/src/gui/kelta examples/ring.opt; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the desktop program cannot open its window."; \
	  echo "Instead, kelta-cli closes examples/ring.opt as a ring:"; \
	  echo; \
	  ./$(BUILD)/src/cli/kelta-cli close --ring examples/ring.opt && \
	  ./$(BUILD)/src/cli/kelta-cli plot betas --ring --fit examples/ring.opt -o $(BUILD)/ring-betas.png && \
	  echo && echo "The Betas plot of the ring is in $(BUILD)/ring-betas.png"; \
	fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The programs, the Python module, the manual pages, the desktop entry, the examples and the guide.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian package kelta_VERSION_ARCH.deb, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# Core tests under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: bootstrap
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELTA_SANITIZE=address,undefined -DKELTA_WERROR=$(WERROR) \
	  -DKELTA_BUILD_BENCH=OFF -DKELTA_BUILD_GUI=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# A short libFuzzer run of every fuzz target over its seed corpus.
fuzz: bootstrap
	CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELTA_FUZZ=ON -DKELTA_WERROR=$(WERROR) \
	  -DKELTA_BUILD_TESTS=OFF -DKELTA_BUILD_BENCH=OFF -DKELTA_BUILD_CLI=OFF -DKELTA_BUILD_GUI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash tests/fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

bench: build
	for b in $(BUILD)/bench/kelta_*bench; do $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true; done

# Formats every tracked C++ file in the house style; check-format only reports.
format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

check-format: bootstrap
	bash scripts/check_format.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
