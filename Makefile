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

# The Windows client (tw.exe, tw-tunnel.exe), cross-built with mingw-w64;
# libraries Debian has no mingw build of come from scripts/windows-deps.
WINDOWS_BUILD ?= build-windows
WINDOWS_CACHE ?= /var/cache/tw-windows

windows: deps
	TW_WINDOWS_CACHE=$(WINDOWS_CACHE) scripts/windows-deps $(WINDOWS_CACHE)/deps
	$(call cmake_configure,$(WINDOWS_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DTW_WINDOWS_DEPS=$(WINDOWS_CACHE)/deps -DCMAKE_BUILD_TYPE=Release -DTW_BUILD_TESTS=ON)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tw tw-tunnel

# The tour of `make demo` made by tw.exe under wine, against the Linux
# build's tw-sim.
demo-windows: build windows
	TW_WINDOWS_CACHE=$(WINDOWS_CACHE) scripts/demo $(BUILD) $(WINDOWS_BUILD)

# The Windows unit tests under wine, then the end-to-end suite built for
# Linux driving tw.exe through wine against its fake servers on 127.0.0.1
# (scripts/test-windows).
test-windows: build windows
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target tw_unit_tests tw-fake-tunnel
	TW_WINDOWS_CACHE=$(WINDOWS_CACHE) scripts/test-windows $(BUILD) $(WINDOWS_BUILD)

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
