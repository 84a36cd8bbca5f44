import contextlib
import os
import pathlib
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

# No test may touch the user's real store: point the home at a throw-away folder before anything imports it.
_SESSION_HOME = tempfile.mkdtemp(prefix="veltora-test-home-")
os.environ["VELTORA_HOME"] = _SESSION_HOME
# Tests fit many small models: library thread pools as wide as the machine only contend with each other (and
# with the browser) on such data, so the suite runs them two threads wide unless told otherwise.
for _var in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "2")


@pytest.fixture
def veltora_home(tmp_path, monkeypatch):
    """A fresh, empty VELTORA_HOME for one test."""
    home = tmp_path / "veltora-home"
    home.mkdir()
    monkeypatch.setenv("VELTORA_HOME", str(home))
    return home


@pytest.fixture(scope="session")
def messy_frame():
    """(Shared: copy it before changing it.) A user's own table, messy as real ones are: scattered NaN, a nullable integer column with pd.NA beside a
    text column, a category and a bool column, a date column with a NaT, an all-NaN and a constant column, an odd
    column name, a text target ("yes"/"no"), repeated rows and an index of shuffled negative labels."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(5)
    n = 300
    age = rng.normal(40, 12, n).round()
    age[rng.choice(n, 15, replace=False)] = np.nan
    visits = pd.array(rng.integers(0, 20, n), dtype="Int64")
    visits[rng.choice(n, 20, replace=False)] = pd.NA
    city = rng.choice(["Paris", "Lyon", "Nice"], n).astype(object)
    city[rng.choice(n, 10, replace=False)] = None
    signup = pd.Series(pd.Timestamp("2023-01-01") + pd.to_timedelta(rng.integers(0, 700, n), unit="D"))
    signup[7] = pd.NaT
    spend = rng.gamma(2.0, 50.0, n)
    score = (spend - 100) / 50 + np.nan_to_num(age - 40) / 12 + rng.normal(size=n)
    frame = pd.DataFrame({
        "age": age, "visits": visits, "city": city, "plan": pd.Categorical(rng.choice(["basic", "pro"], n)),
        "member": rng.random(n) < 0.4, "signup": signup.to_numpy(), "empty": np.full(n, np.nan), "const": 1.0,
        "spend (€) / month": spend, "churn": np.where(score > 0, "yes", "no"),
    })
    frame = pd.concat([frame, frame.iloc[:12]], ignore_index=True)
    frame.index = -np.random.default_rng(1).permutation(len(frame)) - 3
    return frame


# A process killed in the middle of a store write, at a step a test names: in a fresh interpreter, `die_at`
# replaces a function that the store call looks up when it runs (an MLflow client method, say) by one that
# ends the process on the chosen call, as kill -9 would: no exception, no clean-up, the lock let go by the OS.
_DIE_AT = textwrap.dedent("""
    import os

    def die_at(owner, name, when=lambda n, *args, **kwargs: True):
        real = getattr(owner, name)
        calls = [0]

        def step(*args, **kwargs):
            calls[0] += 1
            if when(calls[0], *args, **kwargs):
                os._exit(9)
            return real(*args, **kwargs)

        setattr(owner, name, step)
""")


@pytest.fixture
def die_in_child(tmp_path):
    """Run `code` (which calls die_at, then the store call) in a fresh interpreter on the current store; it must
    die at the step named. `launcher` goes before the interpreter's command line (to start it in a pid namespace of
    its own, say). Returns the child's own temporary folder (its TMPDIR)."""
    def run(code, launcher=()):
        tmp = tempfile.mkdtemp(prefix="child-tmp-", dir=tmp_path)
        proc = subprocess.run([*launcher, sys.executable, "-c", _DIE_AT + textwrap.dedent(code)], env=dict(os.environ, TMPDIR=tmp),
                              capture_output=True, text=True, timeout=300)
        assert proc.returncode == 9, (proc.returncode, proc.stderr[-3000:])
        return pathlib.Path(tmp)
    return run


# Several interpreters made to start a step at one moment: each calls `at_once()` when it is ready and goes on
# once all are; `sys.argv[1]` is its number.
_AT_ONCE = textwrap.dedent("""
    import pathlib as _pathlib, sys as _sys, time as _time
    def at_once():
        _pathlib.Path(_sys.argv[2] + "-ready-" + _sys.argv[1]).touch()
        while not _pathlib.Path(_sys.argv[2]).exists():
            _time.sleep(0.002)
""")


@pytest.fixture
def run_at_once(tmp_path):
    """Run `code` in `n` fresh interpreters (env: os.environ with `env` over it) that pass `at_once()` together;
    each must exit 0. Returns their standard outputs, in order. A child that ends before the start fails the test
    at once with its error, the others stopped (they would wait for the start for ever)."""
    runs = iter(range(1 << 30))

    def run(code, n, env=None):
        go = tmp_path / f"go-{next(runs)}"
        # Output goes to files: a pipe nobody reads before the start could fill and hold a child back.
        logs = [(open(f"{go}-out-{i}", "w+"), open(f"{go}-err-{i}", "w+")) for i in range(n)]
        procs = [subprocess.Popen([sys.executable, "-c", _AT_ONCE + textwrap.dedent(code), str(i), str(go)],
                                  env=dict(os.environ, **(env or {})), stdout=out, stderr=err, text=True)
                 for i, (out, err) in enumerate(logs)]

        def said(i):
            out, err = logs[i]
            out.seek(0), err.seek(0)
            return out.read(), err.read()

        try:
            deadline = time.monotonic() + 120
            while not all(pathlib.Path(f"{go}-ready-{i}").exists() for i in range(n)):
                ended = [i for i, p in enumerate(procs) if p.poll() is not None]
                if ended:
                    i = ended[0]
                    pytest.fail(f"child {i} ended (exit {procs[i].returncode}) before the start:\n{said(i)[1][-3000:]}")
                if time.monotonic() > deadline:
                    pytest.fail("the children were not all ready within 120 s:\n" + said(0)[1][-3000:])
                time.sleep(0.01)
            go.touch()
            for p in procs:
                p.wait(timeout=300)
            outs = [said(i) for i in range(n)]
        finally:
            for p in procs:
                if p.poll() is None:
                    p.kill()
                    p.wait()
            for out, err in logs:
                out.close(), err.close()
        for p, (_, err) in zip(procs, outs):
            assert p.returncode == 0, err[-3000:]
        return [out for out, _ in outs]
    return run


@pytest.fixture
def write_leftovers():
    """What store writes left on disk: the staging folders in the current store (not the file of the writers'
    locks, which stays), and what the temporary folders given hold."""
    def leftovers(*temporary):
        from veltora.utils.mlflow import get_mlflow_config

        staging = pathlib.Path(get_mlflow_config()[2], ".veltora-staging")
        return sorted(str(p) for folder in (staging, *temporary) if folder.exists() for p in folder.iterdir()
                      if p != staging / ".locks")
    return leftovers


@pytest.fixture
def shown_charts(monkeypatch):
    """Replace the chart display with a list that collects every chart option handed to it."""
    import veltora.plotvane as pv

    shown = []
    monkeypatch.setattr(pv, "plotvane_plot", shown.append)
    return shown


# Browser checks of chart pages: the page is opened in headless Chromium with an error recorder before it and
# a probe after it that reports script errors and how many pixels the first chart painted. As in the classic
# Notebook (and its HTML export), RequireJS is on the page before any output unless a test asks otherwise.
_REQUIREJS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "node_modules", "requirejs",
                          "require.js")
_BEFORE = (
    "<script>window.__errors = []; window.onerror = function (m) { window.__errors.push(String(m)); };"
    "window.addEventListener('unhandledrejection', function (e) { window.__errors.push(String(e.reason)); });"
    "</script>\n"
)
_AFTER = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var charts = document.querySelectorAll(".veltora-chart"), painted = [], drawn = [];
  charts.forEach(function (el) {
    var n = 0;
    // Pixels of the chart's 2-D layers; a WebGL layer (3-D charts) has no 2-D context to read.
    el.querySelectorAll("canvas").forEach(function (canvas) {
      var ctx = canvas.getContext("2d");
      if (!ctx) return;
      var px = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      for (var i = 3; i < px.length; i += 4) if (px[i]) n++;
    });
    painted.push(n);
    drawn.push(el.getAttribute("data-veltora-drawn"));
  });
  var el = charts[0], canvas = el && el.querySelector("canvas");
  var out = document.createElement("pre");
  out.id = "probe";
  out.textContent = JSON.stringify({errors: window.__errors, painted: painted.length ? painted[0] : 0,
    painted_all: painted, drawn: el ? el.getAttribute("data-veltora-drawn") : null, drawn_all: drawn,
    injected: !!window.__injected, width: canvas && canvas.width, height: canvas && canvas.height,
    report: window.__report === undefined ? null : window.__report});
  document.body.appendChild(out);
}, 300); });
</script>
"""

# Every layer of each chart composed onto a white canvas (echarts' own export), counted as non-white pixels.
_GL_PAINTED = """<script>
window.addEventListener("load", function () { setTimeout(function () {
  var out = [];
  document.querySelectorAll(".veltora-chart").forEach(function (el) {
    var chart = echarts.getInstanceByDom(el);
    chart.getZr().refreshImmediately();
    var c = chart.getRenderedCanvas({backgroundColor: "#ffffff", pixelRatio: 1});
    var px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data, n = 0;
    for (var i = 0; i < px.length; i += 4) if (px[i] < 250 || px[i + 1] < 250 || px[i + 2] < 250) n++;
    out.push(n);
  });
  window.__report = out;
}, 200); });
</script>
"""


class Browser:
    """Opens chart pages in headless Chromium and returns what the probe saw."""

    def __init__(self, chromium, tmp_path):
        self.chromium = chromium
        self.tmp_path = tmp_path
        self.count = 0

    def run_page(self, page, scripts="auto", requirejs=True, gl=False, served=False):
        """Open one HTML page (as the display or a template built it) and return the probe's dictionary:
        errors (script errors), painted (painted pixels of the first chart's 2-D layers), painted_all, drawn, drawn_all,
        injected, width, height, and report (whatever the page put in window.__report, else None).

        In a notebook only the first chart page of the process carries the chart scripts (pageskel.loaded);
        later pages rely on that earlier output. With scripts="auto" a page that neither carries nor loads
        the scripts gets them ahead of it, as the notebook would have them (run with the AMD loader hidden);
        scripts=False opens it as is. requirejs=False leaves RequireJS off the page (a page of its own, such as
        the local chart server's). gl=True puts in "report" what draw_gl reports, for every chart of the page.
        served=True opens the page from an HTTP server of its own on a free loopback port, an origin of its own as a
        notebook's page has (http://127.0.0.1:8888 and the like), instead of as a file."""
        import json
        import re
        import subprocess

        if scripts == "auto":
            from veltora.plotvane.render.frontend import pageskel

            texts = pageskel.get_trusted_html_for_vulcanized_js()[1]
            if texts[0][:200] not in page and not re.search(r'<script[^>]*\bsrc="[^"]*echarts', page):
                page = "".join(f"<script>(function (define, module, exports, require) {{\n{t}\n}}).call(window);</script>"
                               for t in texts) + page
        if gl:
            page += _GL_PAINTED
        if requirejs:
            assert os.path.exists(_REQUIREJS), f"{_REQUIREJS} is missing: run `make build` (npm ci) first"
            with open(_REQUIREJS, encoding="utf-8") as f:
                page = f"<script>{f.read()}</script>\n" + page
        self.count += 1
        path = self.tmp_path / f"page{self.count}.html"
        path.write_text(_BEFORE + page + _AFTER, encoding="utf-8")
        with contextlib.ExitStack() as stack:
            url = path.as_uri()
            if served:
                url = stack.enter_context(_serving(self.tmp_path)) + path.name
            cmd = [
                self.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                f"--user-data-dir={self.tmp_path / 'profile'}", "--virtual-time-budget=3000", "--dump-dom", url,
            ]
            dom = subprocess.run(cmd, capture_output=True, text=True, timeout=180).stdout
        start = dom.find('<pre id="probe">')
        assert start >= 0, "the probe did not run; page output:\n" + dom[-2000:]
        text = dom[start + len('<pre id="probe">'):dom.index("</pre>", start)]
        return json.loads(text.replace("&amp;", "&").replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"'))

    def page_of(self, *options, canvasdim=(6, 4)):
        """The page(s) the package's own display builds for these chart options, joined into one page."""
        import IPython.display
        import veltora.plotvane as pv

        handed = []
        saved = IPython.display.display
        IPython.display.display = lambda *objs, **kw: handed.extend(objs)
        try:
            for option in options:
                option = dict(option)
                option.setdefault("canvasdim", {"width": canvasdim[0] * 100, "height": canvasdim[1] * 100})
                pv.plotvane_plot(option)
        finally:
            IPython.display.display = saved
        return "\n".join(h._repr_html_() for h in handed)  # rendered in order, as the notebook shows them

    def draw(self, *options, canvasdim=(6, 4)):
        """Draw rendered chart options (each a dict with "chart_id") on one page and return the probe."""
        return self.run_page(self.page_of(*options, canvasdim=canvasdim))

    def draw_gl(self, *options, canvasdim=(6, 4)):
        """Draw chart options on one page and return the probe, whose "report" lists, per chart, the pixels that
        are not white in the chart as rendered with all its layers (the WebGL layers of 3-D charts included,
        which the 2-D pixel count cannot read). Chromium renders WebGL in software here."""
        return self.run_page(self.page_of(*options, canvasdim=canvasdim), gl=True)

    def assert_draws(self, *options, canvasdim=(6, 4), per_page=6):
        """Every option draws with no script error and paints pixels. Options are opened a few to a page, so a
        long list does not make one page that a loaded machine cannot finish in time."""
        for start in range(0, len(options), per_page):
            chunk = options[start:start + per_page]
            probe = self.draw(*chunk, canvasdim=canvasdim)
            assert probe["errors"] == [], probe["errors"]
            assert probe["drawn_all"] == ["true"] * len(chunk), probe
            assert all(n > 0 for n in probe["painted_all"]), probe
        return probe


@contextlib.contextmanager
def _serving(folder):
    """The files of a folder served over HTTP on a free loopback port, quietly, in a thread; yields the base URL."""
    import functools
    import http.server
    import threading

    class Quiet(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=str(folder))) as httpd:
        thread = threading.Thread(target=httpd.serve_forever, daemon=True)
        thread.start()
        try:
            yield f"http://127.0.0.1:{httpd.server_address[1]}/"
        finally:
            httpd.shutdown()
            thread.join(timeout=10)


def _chromium():
    import shutil

    return shutil.which("chromium") or shutil.which("chromium-browser") or shutil.which("google-chrome")


_NO_CHROMIUM = "no Chromium on this machine: the drawn page cannot be checked"


def pytest_sessionstart(session):
    """Without Chromium the browser checks skip: say so once, when the run starts (also under -q)."""
    if _chromium() is None:
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        line = ("browser checks of the charts are skipped: no Chromium on this machine (install chromium, "
                "see the README, to run them)")
        if reporter is not None:
            reporter.write_line(line, yellow=True)
        else:
            print(line)


@pytest.fixture
def browser(tmp_path):
    """Headless Chromium for chart pages; skips the test on a machine without it."""
    chromium = _chromium()
    if chromium is None:
        pytest.skip(_NO_CHROMIUM)
    return Browser(chromium, tmp_path)
