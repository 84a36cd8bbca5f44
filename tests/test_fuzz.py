"""Fuzz: every public callable of the package, called with bad values from a small table (huge ints, floats for
ints, None, complex, lone surrogates, endless iterables, ragged lists, text for numbers, a table for a vector,
...), one parameter at a time, in worker processes.

A call may raise anything a caller can act on. What must never happen: the worker dies (a crash), a call
neither returns nor honours a signal within the time limit (a hang), or an error that names nothing (pybind11's
"Unable to cast ... to C++ type", a SystemError, or a bare AttributeError, IndexError or KeyError from inside
whose message names none of the call's arguments nor their values). The plot functions, which check the kinds
and shapes of what they are given at their entry, are held to more: neither one of numpy's and the
interpreter's inner errors ("inhomogeneous shape", a ufunc's type error, "truth value ... is ambiguous",
"zero-size array") naming nothing, nor a chart returned that cannot be rendered. A shared
instance gets its state back after each call, so one call's bad value never shows up in another's error.
Callables of modules added later are found by walking the package. The draw of values is seeded, so a
failure repeats.

The chart package's plot functions are fuzzed apart as well: their array parameters must agree with one
another, which a value varied alone with the others left out cannot show, so each plot is called with valid
arrays of one length and one of them replaced by None, a shorter one or one of a dimension more, or by one of
the right length holding what no chart can draw (ragged rows, complex numbers, bytes), text, or a generator;
the error must name that parameter, and a figure drawn must render."""
import json
import os
import random
import re
import select
import subprocess
import sys
import time

import pytest

WORKER = os.path.join(os.path.dirname(__file__), "fuzz_worker.py")
WORKERS = 4
SEED = 20261217
VALUES_PER_PARAMETER = 4
STARTUP_LIMIT = 300.0  # a worker builds its data set, models and store, and fits UMAP once (its compiler, cold)
HARD_LIMIT = 12.0  # seconds a call may take before its worker is killed (the soft limit interrupts at 2 s)
NAMELESS = ("Unable to cast", "to C++ type", "incompatible function arguments")


class Worker:
    def __init__(self, tmp_path, n, mode=()):
        self.dir = tmp_path / f"w{n}"
        self.dir.mkdir(exist_ok=True)
        self.mode = list(mode)
        self.start()

    def start(self):
        read_fd, write_fd = os.pipe()
        env = dict(os.environ, VELTORA_HOME=str(self.dir / "home"), OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1",
                   MKL_NUM_THREADS="1")
        self.proc = subprocess.Popen([sys.executable, WORKER, str(write_fd)] + self.mode, stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(write_fd,),
                                     cwd=self.dir, env=env, text=True)
        os.close(write_fd)
        self.answers = os.fdopen(read_fd, "r")
        self.pending = None
        self.sent_at = None
        self.ready = False

    def wait_ready(self):
        """The worker has built its data set, models and store (seconds, not part of any call's time)."""
        if not self.ready:
            ready, _, _ = select.select([self.answers], [], [], STARTUP_LIMIT)
            line = self.answers.readline() if ready else ""
            assert line and json.loads(line).get("ready"), "a fuzz worker did not start"
            self.ready = True

    def send(self, request):
        self.wait_ready()
        self.pending = request
        self.sent_at = time.monotonic()
        self.proc.stdin.write(json.dumps(request) + "\n")
        self.proc.stdin.flush()

    def kill(self):
        self.proc.kill()
        self.proc.wait()
        self.answers.close()


def _ask_targets(worker):
    worker.send({"list": True})
    ready, _, _ = select.select([worker.answers], [], [], STARTUP_LIMIT)
    assert ready, "the worker did not list the callables"
    worker.pending = None
    return json.loads(worker.answers.readline())["targets"]


def build_requests(targets, bad_names):
    """Each parameter of each callable gets a few bad values drawn with a fixed seed; a callable without
    parameters is called once as it is."""
    rng = random.Random(SEED)
    requests = []
    for target, params in targets:
        if not params:
            requests.append({"target": target, "param": None, "bad": None})
        for p in params:
            for bad in rng.sample(bad_names, VALUES_PER_PARAMETER):
                requests.append({"target": target, "param": p, "bad": bad})
    rng.shuffle(requests)
    for i, r in enumerate(requests):
        r["id"] = i
    return requests


BARE = ("AttributeError", "IndexError", "KeyError")
PLOTS = "veltora.plotvane.plot.plots."
# What numpy and the interpreter say from deep inside a call about a value they were handed unchecked: from an
# entry check the same error would name the argument.
INNER = ("inhomogeneous shape", "truth value of an array", "zero-size array to reduction", "list indices must be",
         "tuple index out of range", "ufunc", "float() argument must be", "not JSON serializable")


def names_an_argument(message, args):
    """Does the message name one of the call's arguments, or show one of their values?"""
    if any(re.search(rf"(?<!\w){re.escape(n)}(?!\w)", message) for n in args.get("names", ())):
        return True
    return any(v in message for v in args.get("values", ()))


def nameless(answer, inner=True):
    """An error that names nothing: a SystemError, pybind11's cast errors, a figure returned that cannot be
    rendered, or an AttributeError, IndexError or KeyError from inside, or one of numpy's and the
    interpreter's inner errors (INNER), that names none of the call's arguments (numpy's "index 5 is out of
    bounds", "'NoneType' object has no attribute 'name'", "KeyError: 0", "The truth value of an array ... is
    ambiguous")."""
    message = answer.get("message", "")
    kind = answer.get("type")
    if inner and answer.get("outcome") == "unrenderable":
        return f"the figure returned cannot be rendered: {kind}: {message}"
    if kind == "SystemError" or any(t in message for t in NAMELESS):
        return f"{kind}: {message}"
    inner = inner and (kind == "UFuncTypeError" or any(t in message for t in INNER))
    if inner and answer.get("args", {}).get("names") and not names_an_argument(message, answer["args"]):
        return f"{kind}: {message}"
    # A call given no argument has none to name: its error is about the object's own state.
    if kind in BARE and answer.get("args", {}).get("names") and not names_an_argument(message, answer["args"]):
        return f"{kind}: {message}"
    return None


@pytest.mark.parametrize("answer, flagged", [
    ({"type": "IndexError", "message": "sample_index 99 is out of range: there are 12 rows",
      "args": {"names": ["sample_index", "dataset"], "values": ["99", "'test'"]}}, False),
    ({"type": "IndexError", "message": "index 12 is out of bounds for axis 1 with size 2",
      "args": {"names": ["clustermap", "data"], "values": []}}, True),
    ({"type": "AttributeError", "message": "'NoneType' object has no attribute 'name'",
      "args": {"names": ["model"], "values": []}}, True),
    ({"type": "KeyError", "message": "0", "args": {"names": ["x", "color"], "values": []}}, True),
    ({"type": "KeyError", "message": "'nope'", "args": {"names": ["features"], "values": ["'nope'"]}}, False),
    ({"type": "AttributeError", "message": "sampling: 'int' object has no attribute 'sample'",
      "args": {"names": ["sampling"], "values": ["0"]}}, False),
    ({"type": "AttributeError", "message": "'Tracestrand' object has no attribute 'x'", "args": {"names": []}},
     False),                                                                  # no argument to name
    ({"type": "ValueError", "message": "index 3", "args": {"names": ["y"], "values": []}}, False),
    ({"type": "ValueError", "message": "setting an array element with a sequence. The requested array has an "
      "inhomogeneous shape after 1 dimensions.", "args": {"names": ["x", "y"], "values": []}}, True),
    ({"type": "UFuncTypeError", "message": "ufunc 'isfinite' not supported for the input types",
      "args": {"names": ["x"], "values": []}}, True),
    ({"type": "ValueError", "message": "The truth value of an array with more than one element is ambiguous.",
      "args": {"names": ["clustermap", "data"], "values": []}}, True),
    ({"type": "TypeError", "message": "histplot: argument 'x' must hold real numbers, got text such as '1'",
      "args": {"names": ["x"], "values": []}}, False),
    ({"outcome": "unrenderable", "type": "TypeError", "message": "Object of type complex is not JSON serializable",
      "args": {"names": ["x"], "values": []}}, True),
])
def test_bare_errors_must_name_an_argument(answer, flagged):
    assert bool(nameless(answer)) is flagged


def run_requests(workers, requests, judge):
    """Every request answered by one of the workers: a list of (kind, request, why) failures (crashes, hangs
    and what `judge(request, answer)` names) and the count of each outcome."""
    queue = list(reversed(requests))
    for w in workers:
        w.wait_ready()
    failures, outcomes = [], {}
    try:
        while queue or any(w.pending for w in workers):
            for w in workers:
                if w.pending is None and queue:
                    w.send(queue.pop())
            busy = [w for w in workers if w.pending is not None]
            ready, _, _ = select.select([w.answers for w in busy], [], [], 0.5)
            now = time.monotonic()
            for w in busy:
                req = w.pending
                if w.answers in ready:
                    line = w.answers.readline()
                    if not line:  # the worker died inside the call
                        code = w.proc.wait()
                        failures.append(("crash", req, f"exit code {code}"))
                        w.answers.close()
                        w.start()
                        w.wait_ready()
                        continue
                    answer = json.loads(line)
                    w.pending = None
                    outcomes[answer["outcome"]] = outcomes.get(answer["outcome"], 0) + 1
                    verdict = judge(req, answer)
                    if verdict:
                        failures.append(verdict)
                elif now - w.sent_at > HARD_LIMIT:
                    failures.append(("hang", req, f"no answer after {HARD_LIMIT:.0f} s"))
                    w.kill()
                    w.start()
                    w.wait_ready()
    finally:
        for w in workers:
            w.kill()
    return failures, outcomes


def report(failures):
    return "\n".join(f"{kind}: {r['target']}({r['param']}={r['bad']}) -> {why}" for kind, r, why in failures)


def test_no_crash_hang_or_nameless_error(tmp_path):
    sys.path.insert(0, os.path.dirname(__file__))
    try:
        from fuzz_worker import BAD
    finally:
        sys.path.pop(0)
    workers = [Worker(tmp_path, n) for n in range(WORKERS)]  # they start side by side
    targets = _ask_targets(workers[0])
    assert len(targets) > 100, "the walk found too few callables: " + repr(targets[:5])
    requests = build_requests(targets, sorted(BAD))
    started = time.monotonic()

    def judge(req, answer):
        # Numpy's inner errors and figures that cannot be drawn are judged for the plot functions, which check
        # the kinds and shapes of what they are given at their entry.
        why = nameless(answer, inner=req["target"].startswith(PLOTS))
        return ("nameless", req, why) if why else None

    failures, outcomes = run_requests(workers, requests, judge)
    elapsed = time.monotonic() - started
    assert not failures, f"{len(failures)} bad outcomes of {len(requests)} calls:\n{report(failures)}"
    # About half a minute on an idle machine; the bound leaves room for a busy one.
    assert elapsed < 120, f"the fuzz took {elapsed:.0f} s ({outcomes})"
    print(f"fuzz: {len(targets)} callables, {len(requests)} calls in {elapsed:.0f} s: {outcomes}")


def test_chart_array_inputs_fail_naming_the_argument(tmp_path):
    """Each plot function, called with valid arrays of one length, then with one array parameter None, of
    another length or of one dimension more: a plot either draws (None where the parameter is optional) or
    raises an error whose message names that parameter - never a crash, a hang, or a bare IndexError."""
    sys.path.insert(0, os.path.dirname(__file__))
    try:
        from fuzz_worker import CHART_BAD, CHART_KINDS
    finally:
        sys.path.pop(0)
    workers = [Worker(tmp_path, n, mode=["chart"]) for n in range(2)]
    targets = _ask_targets(workers[0])
    assert len(targets) >= 15, targets
    required = {(t, p) for t, _, names in targets for p in names}
    alone = {t for t, params, _ in targets if len(params) == 1}  # a shorter input has nothing to differ from
    requests = [{"target": t, "param": None, "bad": None} for t, _, _ in targets]
    requests += [{"target": t, "param": p, "bad": b} for t, params, _ in targets for p in params
                 for b in CHART_BAD + CHART_KINDS]
    for i, r in enumerate(requests):
        r["id"] = i

    def judge(req, answer):
        why = nameless(answer)
        if why:
            return ("nameless", req, why)
        if req["param"] is None:
            return None if answer["outcome"] == "returned" else ("valid call failed", req, answer.get("message"))
        if answer["outcome"] == "returned" and req["bad"] in CHART_KINDS:
            return None  # it drew, and the figure renders
        if answer["outcome"] == "returned":
            optional_none = req["bad"] == "none" and (req["target"], req["param"]) not in required
            short_alone = req["bad"] == "short" and req["target"] in alone
            return None if optional_none or short_alone else ("accepted", req, "drew from a bad input")
        message = answer.get("message", "")
        if answer["outcome"] != "raised" or not re.search(rf"\b{req['param']}\b", message):
            return ("unnamed", req, f"{answer.get('type')}: {message}")
        return None

    failures, outcomes = run_requests(workers, requests, judge)
    assert not failures, f"{len(failures)} bad outcomes of {len(requests)} calls:\n{report(failures)}"
    print(f"chart fuzz: {len(targets)} plots, {len(requests)} calls: {outcomes}")
