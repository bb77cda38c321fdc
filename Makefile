# Entry points; the build itself is CMake's.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_BUILD_TESTS=ON
SANITIZE_BUILD ?= build-sanitize
FUZZ_TIME ?= 60

# `$(call cmake_configure,DIR,OPTIONS)`: a new build directory uses Ninja
# (it schedules two cores better than Make and checks a built tree in a
# blink); one configured before keeps the generator it has.
cmake_configure = cmake $(if $(wildcard $(1)/CMakeCache.txt),,-G Ninja) -S . -B $(1) $(2)

.PHONY: all deps configure build test demo bench sanitize fuzz windows test-windows demo-windows clean

all: build

deps:
	scripts/install-deps

configure: deps
	$(call cmake_configure,$(BUILD),$(CMAKE_FLAGS))

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# clang-tidy over src/ with the checks of .clang-tidy (the build's
# compile_commands.json: the Linux sources), and clang-format over every
# C++ file of the tree; any finding fails. About 3 minutes on 2 cores with
# the build done; not a CI step, which would take CI past its 15 minutes warm.
.PHONY: lint
lint: build
	scripts/install-deps lint
	run-clang-tidy -quiet -p $(BUILD) -j $(JOBS) '$(CURDIR)/src/' > $(BUILD)/lint.log 2>&1 || \
	  { grep -E 'warning:|error:' $(BUILD)/lint.log | sort -u; exit 1; }
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror

# The demo builds only what it runs: tw and the stand-in platform, never the
# tests.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target tw tw-sim
	scripts/demo $(BUILD)

bench: deps
	$(call cmake_configure,$(BUILD)-bench,-DCMAKE_BUILD_TYPE=Release -DTW_BUILD_BENCH=ON -DTW_BUILD_TESTS=OFF)
	cmake --build $(BUILD)-bench -j $(JOBS)
	scripts/bench $(BUILD)-bench

# One build serves both checks below: clang with AddressSanitizer,
# UndefinedBehaviorSanitizer and the fuzzer's coverage feedback in every
# target, the tests and the libFuzzer harnesses together. The sanitizers'
# run-time options are built into the programs (tests/sanitize/defaults.cpp).
SANITIZE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW_BUILD_TESTS=ON -DTW_SANITIZE=ON -DTW_BUILD_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++

# Every target and test built with the sanitizers, then the whole test suite.
sanitize:
	scripts/install-deps fuzz
	$(call cmake_configure,$(SANITIZE_BUILD),$(SANITIZE_FLAGS))
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The libFuzzer harnesses, each run for FUZZ_TIME seconds on a copy of its
# seed corpus; a crash fails the target.
fuzz:
	scripts/install-deps fuzz
	$(call cmake_configure,$(SANITIZE_BUILD),$(SANITIZE_FLAGS))
	cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target fuzzers
	tests/fuzz/run $(SANITIZE_BUILD) $(FUZZ_TIME)

# The libraries of the release programs, built from Debian's source packages
# by scripts/release-deps into one cache for every target
# (DEPS_CACHE/<target>/deps).
DEPS_CACHE ?= /var/cache/tw-deps

# The Windows client (tw.exe, tw-tunnel.exe), cross-built with mingw-w64;
# libraries Debian has no mingw build of come from scripts/release-deps.
WINDOWS_BUILD ?= build-windows
WINDOWS_DEPS = $(DEPS_CACHE)/windows-x86_64/deps

windows: deps
	TW_DEPS_CACHE=$(DEPS_CACHE) scripts/release-deps windows-x86_64 $(WINDOWS_DEPS)
	$(call cmake_configure,$(WINDOWS_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DTW_WINDOWS_DEPS=$(WINDOWS_DEPS) -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=ON)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tw tw-tunnel

# The tour of `make demo` made by tw.exe under wine, against the Linux
# build's tw-sim.
demo-windows: build windows
	TW_DEPS_CACHE=$(DEPS_CACHE) scripts/demo $(BUILD) $(WINDOWS_BUILD)

# The Windows unit tests under wine, then the end-to-end suite built for
# Linux driving tw.exe through wine against its fake servers on 127.0.0.1
# (scripts/test-windows).
test-windows: build windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tw_unit_tests tw-fake-tunnel
	TW_DEPS_CACHE=$(DEPS_CACHE) scripts/test-windows $(BUILD) $(WINDOWS_BUILD)

# The static Linux programs as a release ships them (tw, tw-tunnel with no
# NEEDED entry: glibc, the C++ run time and the libraries scripts/release-deps
# builds linked in): x86-64 in build-static, arm64 cross-built in
# build-static-arm64 with its unit tests. `make test-static` runs the
# end-to-end suite against the x86-64 tw in an empty root, the arm64 unit
# tests and the suite against the arm64 tw under qemu (scripts/test-static).
STATIC_BUILD ?= build-static
STATIC_ARM64_BUILD ?= build-static-arm64
STATIC_FLAGS = -DCMAKE_BUILD_TYPE=Release -DTW_LTO=ON

.PHONY: static static-arm64 test-static test-static-arm64
static: deps
	TW_DEPS_CACHE=$(DEPS_CACHE) scripts/release-deps linux-x86_64
	$(call cmake_configure,$(STATIC_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/linux-x86_64.cmake \
	  -DTW_RELEASE_DEPS=$(DEPS_CACHE)/linux-x86_64/deps $(STATIC_FLAGS) -DTW_BUILD_TESTS=OFF)
	cmake --build $(STATIC_BUILD) -j $(JOBS) --target tw tw-tunnel

static-arm64: deps
	TW_DEPS_CACHE=$(DEPS_CACHE) scripts/release-deps linux-arm64
	$(call cmake_configure,$(STATIC_ARM64_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/linux-aarch64.cmake \
	  -DTW_RELEASE_DEPS=$(DEPS_CACHE)/linux-arm64/deps $(STATIC_FLAGS) -DTW_BUILD_TESTS=ON)
	cmake --build $(STATIC_ARM64_BUILD) -j $(JOBS) --target tw tw-tunnel tw_unit_tests

test-static: build static
	scripts/test-static $(BUILD) $(STATIC_BUILD)

# The same, and the arm64 build's unit tests and end-to-end suite under
# qemu-aarch64-static in the same kind of root.
test-static-arm64: build static static-arm64
	scripts/test-static $(BUILD) $(STATIC_BUILD) $(STATIC_ARM64_BUILD)

# The Debian package build-pkg/tw_<version>_<arch>.deb: a Release build with
# Debian's hardening flags (dpkg-buildflags), installed under /usr with the
# man page and changelog gzipped, library dependencies read by
# dpkg-shlibdeps; lintian must find no error in it. Only what the package
# holds is built (CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
PKG_BUILD ?= build-pkg

.PHONY: deb
deb: export DEB_BUILD_MAINT_OPTIONS = hardening=+all
deb:
	scripts/install-deps deb
	$(call cmake_configure,$(PKG_BUILD),-DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=OFF -DTW_DEBIAN_LAYOUT=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)")
	cmake --build $(PKG_BUILD) -j $(JOBS) --target tw tw-completions tw-debian-docs
	rm -f $(PKG_BUILD)/tw_*.deb
	cd $(PKG_BUILD) && cpack -G DEB
	lintian --fail-on error $(PKG_BUILD)/tw_*.deb

clean:
	rm -rf $(BUILD) $(BUILD)-bench $(SANITIZE_BUILD)
