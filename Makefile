# The two commands: `make demo` (the main job) and `make test` (the whole suite).
# Both set up what they need on first use (virtual environment, chart scripts, build) and are quick after.
PYTHON ?= python3.11
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD ?= build/dev
STAGE := $(CURDIR)/$(BUILD)/stage
JOBS ?= $(shell nproc)
SITE = $(shell $(PY) -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
# Tests and the demo import the staged package, never the source tree.
# ccache keys on paths relative to the checkout, so clones and worktrees in other folders share its cache.
export CCACHE_BASEDIR ?= $(CURDIR)
RUN := PYTHONSAFEPATH=1 PYTHONPATH=$(STAGE) PYTHONDONTWRITEBYTECODE=1

.PHONY: demo test build bench clean venv

demo: build
	$(RUN) $(PY) examples/demo.py

test: build
	$(RUN) $(VENV)/bin/pytest -q -p no:cacheprovider tests

bench: build
	@for b in bench/*.py; do echo "== $$b"; $(RUN) $(PY) $$b || exit 1; done

venv: $(VENV)/.deps

$(VENV)/.deps: requirements.lock
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip
	$(PY) -m pip install -q -r requirements.lock
	touch $@

node_modules/.package-lock.json: package.json package-lock.json
	npm ci --ignore-scripts --no-audit --no-fund --loglevel=error

# Persistent build folder: a rebuild recompiles only what changed (ccache keeps cold builds cheap too).
# The staged tree is also put on the environment's path, so `import veltora` works from the venv.
build: venv node_modules/.package-lock.json
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) \
		-DVELTORA_BUILD_TESTS=ON -DCMAKE_INSTALL_PREFIX=$(STAGE) >/dev/null
	cmake --build $(BUILD) -j$(JOBS)
	@cmake --install $(BUILD) >/dev/null
ifeq ($(VENV),.venv)
	@echo $(STAGE) > $(SITE)/veltora-dev.pth
endif

clean:
	rm -rf build
