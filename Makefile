# zelk: the two commands of the README, plus build, bench and clean.
BUILD ?= release
SANITIZE ?=
OUT ?= out
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE := $(if $(filter debug,$(BUILD)),Debug,Release)

.PHONY: all deps configure build run test test-portable bench clean format asan-engine

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(OUT) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DZELK_SANITIZE=$(SANITIZE) \
	  -DZELK_ASAN_DIR=$(abspath $(ASAN_OUT))

build: configure
	cmake --build $(OUT) -j $(JOBS)

run: build
	$(OUT)/zelk-wat

# The engine's own tests, and the inspector transport's, run a second time in an
# AddressSanitizer build (label "asan").
ASAN_OUT ?= $(OUT)/asan

asan-engine: deps
	cmake -S . -B $(ASAN_OUT) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_SANITIZE=address
	cmake --build $(ASAN_OUT) -j $(JOBS) --target cctest_engine cctest_inspector_transport

# The tests' runs keep the shared objects the shipped file carries in the build folder's cache.
test: build asan-engine
	cd $(OUT) && XDG_CACHE_HOME=$(abspath $(OUT))/cache ctest -j $(JOBS) --output-on-failure --timeout 300 $(CTEST_ARGS)

# The shipped file on a bare Debian 12 system: a minbase tree made by debootstrap (as root; kept
# as a tarball in $(OUT)/portable), checked with test/portable/run.sh.
test-portable: build
	bash test/portable/run.sh $(OUT)

bench: build
	@bash tools/run-benchmarks.sh $(OUT)

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(OUT)
