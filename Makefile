# The README's commands. Everything installs what it needs first.
PRESET ?= dev
JOBS   ?= $(shell nproc)
BUILD  := build/$(PRESET)

.PHONY: deps configure build test bench demo clean

deps:
	scripts/install-deps

configure: deps
	@if [ ! -f $(BUILD)/build.ninja ]; then cmake --preset $(PRESET); fi

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS) --timeout 1500

# Speed is measured in the optimised build without assertions.
bench: deps
	@if [ ! -f build/release/build.ninja ]; then cmake --preset release; fi
	cmake --build --preset release -j $(JOBS)
	@set -e; for b in $$(find build/release -maxdepth 3 -type f -name '*_bench' -perm -u+x); do \
	  echo "== $$b"; $$b --benchmark_min_time=0.2; done

# The demo song (examples/), rendered by the optimised build to out/demo.flac
# with its report in out/demo.json.
demo: deps
	@if [ ! -f build/release/build.ninja ]; then cmake --preset release; fi
	cmake --build --preset release -j $(JOBS) --target cantiva-cli
	examples/render-demo build/release/apps/cantiva-cli/cantiva-cli out

clean:
	rm -rf build
