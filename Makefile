# The two entry points: `make demo` and `make test`, each complete on a fresh
# Debian 12 machine (run as root, or with sudo available).

PYTHON := /usr/bin/python3
BUILD := _build
VENV := .venv

.PHONY: deps build install test test-cpp test-python demo bench clean

deps:
	scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE=$(PYTHON)
	cmake --build $(BUILD)

# The module installed into a venv exactly as a user would install it.
install: build
	test -x $(VENV)/bin/python || $(PYTHON) -m venv --system-site-packages $(VENV)
	VELMORA_BUILD_DIR=$(CURDIR)/$(BUILD) $(VENV)/bin/pip install -q --no-build-isolation \
	    --no-index --no-deps --force-reinstall .

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure -j 4

test-python: install
	cd tests/python && ../../$(VENV)/bin/python -m pytest -q -p no:cacheprovider

test: test-cpp test-python

demo: install
	$(VENV)/bin/python examples/demo.py

bench: install
	scripts/install-deps.sh --bench
	$(VENV)/bin/python bench/compare.py

clean:
	rm -rf $(BUILD) $(VENV) build *.egg-info
