# The project's front door: thin targets over CMake and CTest.
#   make            build the tool (build/lorvink)
#   make run        build it and dump the sample map
#   make test       build and run every test suite
#   make windows    cross-build the 32-bit Windows console program
#   make cross      cross-build the Linux tool for aarch64 and s390x
#   make bench      time the tool against dd and a Python script, and the
#                   web page in each browser engine against a floor page
#   make web        the web page, one file: dist/lorvink-VERSION-web.html
#   make screenshot the page after a run, into web/screenshot.png and -360.png
#   make install    install (PREFIX=/usr/local, DESTDIR honoured)
#   make package    .deb, .tar.gz and the Windows .zip
#   make release    every tested build packed, in dist/, with SHA256SUMS

PREFIX ?= /usr/local
BUILD ?= build
BUILD_WINDOWS ?= build-windows
BUILD_SANITIZE ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Ninja when there is one, for a new build folder only: a folder keeps the
# generator it was first configured with, even when ninja arrives later.
GENERATOR = $(if $(wildcard $(1)/CMakeCache.txt),,$(if $(shell command -v ninja 2>/dev/null),-G Ninja,))
CMAKE_FLAGS ?=

# Test runs under NO_32BIT=1 behave as on a machine whose kernel runs no
# 32-bit programs: every 32-bit process is stopped at its first system call.
TEST_WRAPPER := $(if $(NO_32BIT),python3 tools/without-32-bit.py,)
# Every run of suites gets a scratch folder of its own as TMPDIR, removed
# with every process it started however the run ends, killed included.
IN_SCRATCH := python3 tools/with-scratch-folder.py

.PHONY: all build configure configure-sanitize run test test-sanitize sanitize fuzz lint windows \
        cross bench install package release reproducible clean deps web screenshot

all: build

# Every target configures again: it takes a fraction of a second, and it
# looks again for the optional tools (cross compilers, groff) that an earlier
# configure, or one that failed half way, did not find.
configure:
	@cmake -S . -B $(BUILD) $(call GENERATOR,$(BUILD)) -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
	  $(CMAKE_FLAGS) >/dev/null

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target run

FUZZ_SECONDS ?= 60

# Runs the suites of build folder $(1), then lists what became of each
# executable the end-to-end suite was to run: run (and how it did), or not,
# and why. The list comes even when a suite failed. A suite with no time
# bound of its own gets one of 15 minutes.
define run_suites
@rm -rf $(1)/e2e-status
@$(IN_SCRATCH) $(TEST_WRAPPER) ctest --test-dir $(1) --output-on-failure --timeout 900 -j $(JOBS); status=$$?; \
  echo "End-to-end suites in $(1):"; \
  for name in $$(ls $(1)/e2e-status 2>/dev/null | sed 's/\.txt$$//' | LC_ALL=C sort); do \
    sed 's/^/  /' $(1)/e2e-status/$$name.txt; done; exit $$status
endef

# The packages first, so that the configure after them finds them; then the
# normal suites (Linux and, under wine, Windows), the sanitizer build with
# its bounded fuzz runs, and the analysers.
test: deps
	@$(MAKE) --no-print-directory build
	$(call run_suites,$(BUILD))
	@$(MAKE) --no-print-directory test-sanitize
	@$(MAKE) --no-print-directory lint

configure-sanitize:
	@CXX=clang++ cmake -S . -B $(BUILD_SANITIZE) $(call GENERATOR,$(BUILD_SANITIZE)) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLORVINK_SANITIZE=address,undefined -DLORVINK_FUZZ=ON -DLORVINK_OTHER_BUILDS=OFF >/dev/null

sanitize: configure-sanitize
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)

test-sanitize: sanitize
	$(call run_suites,$(BUILD_SANITIZE))

lint: configure
	bash tools/lint.sh $(BUILD)

# Each fuzz target for FUZZ_SECONDS (make test gives each a few seconds).
fuzz: sanitize
	LORVINK_FUZZ_SECONDS=$(FUZZ_SECONDS) $(IN_SCRATCH) ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -L fuzz -j $(JOBS)

deps:
	@bash tools/install-deps.sh $(BUILD)

windows: deps
	@cmake -S . -B $(BUILD_WINDOWS) $(call GENERATOR,$(BUILD_WINDOWS)) -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
	cmake --build $(BUILD_WINDOWS) -j $(JOBS)

# The Linux tool for the other processors the suite runs it on, left in
# $(BUILD)/linux-<processor>/lorvink.
cross: deps
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS) --target cross

# The page's part runs when the page was built, even after a missed target
# of the tool's; either failing fails make bench.
bench: build
	@cmake --build $(BUILD) --target bench; status=$$?; \
	  if ls $(BUILD)/web/lorvink-*-web.html >/dev/null 2>&1; then \
	    node bench/page_bench.mjs $$(ls $(BUILD)/web/lorvink-*-web.html) $(BUILD)/web-tools/node_modules \
	      $(BUILD)/bench-maps/web || status=1; \
	  else echo "bench: the web page was not built: its part is left out"; fi; exit $$status

# The page is built with the tool (the WebAssembly module inlined in it);
# this copies it where a user takes it from.
web: deps
	@$(MAKE) --no-print-directory build
	@test -f $(BUILD)/web/lorvink-*-web.html || { echo "web: the page was not built (see tools/install-deps.sh)"; exit 1; }
	@mkdir -p dist
	cp $(BUILD)/web/lorvink-*-web.html dist/
	@ls -l dist/lorvink-*-web.html

screenshot: web
	LORVINK_PAGE=$$(ls $(BUILD)/web/lorvink-*-web.html) LORVINK_WEB_TOOLS=$(BUILD)/web-tools/node_modules \
	  LORVINK_ENGINE=chromium LORVINK_SCREENSHOT=$(CURDIR)/web/screenshot.png \
	  $(IN_SCRATCH) node --test --test-name-pattern='^screenshot$$' tests/web/web_page_test.mjs

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX) --strip

# A .deb and a .tar.gz of the Linux build, a .zip of the Windows one. The
# .deb records the modes of the files cpack makes, so the umask is fixed.
package: build windows
	cd $(BUILD) && umask 022 && cpack
	cmake --build $(BUILD) --target archive
	cmake --build $(BUILD_WINDOWS) --target archive
	@ls -1 $(BUILD)/lorvink*.deb $(BUILD)/lorvink-*.tar.gz $(BUILD_WINDOWS)/lorvink-*.zip

# Every build the suite tests, packed for its users: Linux x86-64 and
# aarch64 (.deb and .tar.gz), s390x (.tar.gz), Windows 32- and 64-bit
# (.zip), macOS universal (.tar.gz), and SHA256SUMS, in dist/.
release: deps
	@$(MAKE) --no-print-directory build
	bash tools/release.sh $(BUILD) dist

# Two fresh clones of the current commit, built at different paths: every
# binary and package must come out the same (about a minute).
reproducible:
	bash tools/check-reproducible.sh

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS) $(BUILD_SANITIZE) dist
