# The two entry points: `make demo` and `make test`, each complete on a fresh
# Debian 12 machine (run as root, or with sudo available). `make demo` installs
# and builds only what the module and the demo need; `make test` adds the C++
# tests, benchmarks and reference tools.

PYTHON := /usr/bin/python3
BUILD := _build
VENV := .venv
CONFIGURE = cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPython3_EXECUTABLE=$(PYTHON) $(BUILD_OPTIONS)

.PHONY: deps deps-demo build module install test test-cpp test-python sanitize demo bench clean

deps-demo:
	scripts/install-deps.sh --demo

deps:
	scripts/install-deps.sh

# Everything: the module, the C++ tests and the C++ benchmarks.
build: BUILD_OPTIONS = -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON
build: deps
	$(CONFIGURE)
	cmake --build $(BUILD)

# The module and the libraries it links, nothing else.
module: deps-demo
	$(CONFIGURE)
	cmake --build $(BUILD) --target velmora

# The module installed into a venv exactly as a user would install it (pip's
# build finds the module built and only copies it).
install: module
	test -x $(VENV)/bin/python || $(PYTHON) -m venv --system-site-packages $(VENV)
	VELMORA_BUILD_DIR=$(CURDIR)/$(BUILD) $(VENV)/bin/pip install -q --no-build-isolation \
	    --no-index --no-deps --force-reinstall .

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j 4

# The suite, then the tests that started a benchmark-only peer (GRASS, SAGA)
# once more with the peers hidden: they must skip, as on a machine set up by
# `make test` alone, where the peers are missing.
PEER_LOG := $(CURDIR)/$(BUILD)/tests-that-ran-peers.txt
PYTEST := ../../$(VENV)/bin/python -m pytest -q -p no:cacheprovider
test-python: deps install
	rm -f $(PEER_LOG)
	cd tests/python && $(PYTEST) --peer-log=$(PEER_LOG)
	if [ -s $(PEER_LOG) ]; then cd tests/python && \
	    sort -u $(PEER_LOG) | xargs -d '\n' $(PYTEST) -rs --hide-benchmark-peers; fi

test: test-cpp test-python

# The module and the C++ tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then both suites run under them. The interpreter
# is not instrumented: it loads the sanitizer runtime first (LD_PRELOAD; the
# C++ runtime with it, or exceptions thrown by other libraries, GDAL's among
# them, cannot be intercepted), and its own leaks at exit are not ours to
# report. Huge allocations must fail rather than abort, as they do without the
# sanitizer.
SANITIZE_BUILD := _build_sanitize
SANITIZER_OPTIONS := ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DPython3_EXECUTABLE=$(PYTHON) -DVELMORA_SANITIZE=address,undefined \
	    -DVELMORA_BUILD_BENCHMARKS=OFF
	cmake --build $(SANITIZE_BUILD)
	cd $(SANITIZE_BUILD) && $(SANITIZER_OPTIONS) ctest --output-on-failure -j 4
	cd tests/python && $(SANITIZER_OPTIONS) \
	    LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" \
	    PYTHONPATH=$(CURDIR)/$(SANITIZE_BUILD)/python $(PYTHON) -m pytest -q -p no:cacheprovider

# Tests and benchmarks stay out of the demo's build, even where their
# frameworks are installed.
demo: BUILD_OPTIONS = -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF
demo: install
	$(VENV)/bin/python examples/demo.py
	@echo
	@echo "velmora is installed in $(CURDIR)/$(VENV), a virtual environment that also"
	@echo "sees Debian's Python packages; other interpreters do not see it. Run your code with"
	@echo "    $(CURDIR)/$(VENV)/bin/python your_script.py"
	@echo "or activate the environment first:  . $(VENV)/bin/activate  (then python)."

# make bench BENCH_ARGS="--memory --markdown perf.md" for the README's table.
bench: install
	scripts/install-deps.sh --bench
	$(VENV)/bin/python bench/compare.py $(BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(VENV) build *.egg-info
