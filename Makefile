# zelk: the two commands of the README, plus build, bench and clean.
BUILD ?= release
SANITIZE ?=
OUT ?= out
JOBS ?= $(shell nproc)
CMAKE_BUILD_TYPE := $(if $(filter debug,$(BUILD)),Debug,Release)

.PHONY: all deps configure build run test test-portable test-sanitize bench clean format

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	cmake -S . -B $(OUT) -G Ninja -DCMAKE_BUILD_TYPE=$(CMAKE_BUILD_TYPE) -DZELK_SANITIZE=$(SANITIZE)

build: configure
	cmake --build $(OUT) -j $(JOBS)

run: build
	$(OUT)/zelk-wat

# The tests' runs keep the shared objects the shipped file carries in the build folder's cache.
test: build
	cd $(OUT) && XDG_CACHE_HOME=$(abspath $(OUT))/cache ctest -j $(JOBS) --output-on-failure --timeout 300 $(CTEST_ARGS)

# The shipped file on a bare Debian 12 system: a minbase tree made by debootstrap (as root; kept
# as a tarball in $(OUT)/portable), checked with test/portable/run.sh.
test-portable: build
	bash test/portable/run.sh $(OUT)

# The whole suite again in a build of its own with AddressSanitizer and UndefinedBehaviorSanitizer
# (the inspector transport's own tests too), without the benchmarks. The first error ends the
# process that has it, and a leak at exit is an error.
SANITIZE_OUT ?= $(OUT)-sanitize
SANITIZE_ENV := ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test-sanitize: deps
	cmake -S . -B $(SANITIZE_OUT) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DZELK_SANITIZE=address,undefined -DZELK_BENCHMARKS=OFF
	cmake --build $(SANITIZE_OUT) -j $(JOBS)
	cd $(SANITIZE_OUT) && env $(SANITIZE_ENV) XDG_CACHE_HOME=$(abspath $(SANITIZE_OUT))/cache ctest -j $(JOBS) --output-on-failure --timeout 900 \
	  $(CTEST_ARGS)

bench: build
	@bash tools/run-benchmarks.sh $(OUT)

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(OUT)
