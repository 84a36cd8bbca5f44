import asyncio
import json
import socket
import subprocess
import sys
import threading
import time

import httpx
import pytest

from veltora.plotvane.render import local_server

CALLBACKS = ["/function/js_call_python_function", "/function/js_result_save"]
SCRIPTS = ["/resources/echarts_js", "/resources/echarts_gl_js", "/resources/dat_js", "/resources/echarts_wc_js",
           "/resources/popup_icon"]


def refuses_connections(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) != 0


@pytest.fixture
def ran(registry):
    """An event whose callback records each call."""
    calls = []
    registry.register_resource("ev", lambda js_input, entry: calls.append(js_input) or "<b>ok</b>")
    return calls


def test_serve_returns_a_running_server_and_stop_ends_it():
    server = local_server.serve(port=0)
    try:
        assert server.host == "127.0.0.1" and server.url == f"http://127.0.0.1:{server.port}"
        assert httpx.get(server.url + "/resources/popup_icon").status_code == 200  # answers on return
        assert local_server.serve(port=0) is server and local_server.serve(port=server.port) is server
        with pytest.raises(RuntimeError, match=f"already runs at {server.url}"):
            local_server.serve(port=server.port + 1 if server.port < 65535 else 1024)
        assert "running" in repr(server)
    finally:
        local_server.stop()
    assert refuses_connections(server.port) and "stopped" in repr(server)
    server.stop()  # stopping again does nothing
    local_server.stop()
    again = local_server.serve(port=server.port)  # the port is free again
    try:
        assert again is not server and again.port == server.port
    finally:
        again.stop()


@pytest.mark.parametrize("host", ["0.0.0.0", "localhost", "::1", "192.168.1.10", ""])
def test_only_the_loopback_address_is_served(host):
    with pytest.raises(ValueError, match="listens on 127.0.0.1 only"):
        local_server.serve(port=0, host=host)


@pytest.mark.parametrize("port, error", [(-1, ValueError), (65536, ValueError), ("5001", TypeError),
                                         (5001.0, TypeError)])
def test_port_must_be_a_port_number(port, error):
    with pytest.raises(error):
        local_server.serve(port=port)


def test_port_in_use_fails_in_the_caller():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        with pytest.raises(OSError):
            local_server.serve(port=taken.getsockname()[1])
    local_server.stop()


def test_nothing_starts_at_import_and_the_server_ends_with_the_process():
    code = (
        "import threading, veltora.plotvane.render.local_server as ls\n"
        "import veltora.plotvane.render.local_server.app\n"
        "assert [t for t in threading.enumerate() if t.name == 'veltora-chart-server'] == []\n"
        "server = ls.serve(port=0)\n"
        "print(server.port, flush=True)\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert refuses_connections(int(out.stdout))


@pytest.mark.parametrize("host", ["evil.example:{port}", "127.0.0.1:{other}", "127.0.0.1", "localhost.evil.example:{port}",
                                  "127.0.0.1:{port}.evil.example", ""])
def test_requests_for_another_host_are_refused(host, chart_server, client, ran):
    host = host.format(port=chart_server.port, other=chart_server.port + 1)
    for response in (
        client.get("/resources/echarts_js", headers={"host": host}),
        client.post("/function/test", json={}, headers={"host": host}),
        client.post(CALLBACKS[0], json={"event_id": "ev", "js_func_input": 1}, headers={"host": host}),
    ):
        assert response.status_code == 403, host
        assert "127.0.0.1" in response.json()["detail"]
    assert ran == []


@pytest.mark.parametrize("host", ["127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}"])
def test_loopback_host_names_are_served(host, chart_server, client, ran):
    host = host.format(port=chart_server.port)
    assert client.get("/resources/popup_icon", headers={"host": host}).status_code == 200
    assert client.post(CALLBACKS[0], json={"event_id": "ev", "js_func_input": 1}, headers={"host": host}).json() == {
        "link_id": "ev", "html": "<b>ok</b>"}
    assert ran == [1]


def test_root_answers_a_page_listing_the_routes(client):
    page = client.get("/")
    assert page.status_code == 200 and page.headers["content-type"].startswith("text/html")
    for route in SCRIPTS + CALLBACKS + ["/function/test"]:
        assert f"<code>{route}</code>" in page.text, route
    assert client.get("/", headers={"host": "evil.example"}).status_code == 403  # still behind the host guard


def test_script_routes_grant_no_cross_origin_access(client):
    origin = {"origin": "http://evil.example"}
    got = client.get("/resources/echarts_wc_js", headers=origin)
    assert got.status_code == 200
    preflights = [client.options(route, headers={**origin, "access-control-request-method": method,
                                                 "access-control-request-headers": "content-type"})
                  for route, method in [("/resources/echarts_wc_js", "GET"), ("/function/test", "POST")]]
    assert all(p.status_code >= 400 for p in preflights)
    for response in [got] + preflights:
        assert not [h for h in response.headers if h.lower().startswith("access-control-")]


# A chart page in a notebook lives in the notebook's origin (another port, or "null" in a sandboxed frame): its
# JSON post to a callback route needs the browser's preflight, which carries no token.
@pytest.mark.parametrize("origin", ["http://127.0.0.1:8888", "http://localhost:8889", "null", "http://evil.example"])
@pytest.mark.parametrize("route", CALLBACKS)
def test_callback_routes_answer_the_preflight(origin, route, chart_server, ran):
    asked = {"origin": origin, "access-control-request-method": "POST",
             "access-control-request-headers": "authorization,content-type"}
    with httpx.Client(base_url=chart_server.url, timeout=30) as c:  # no token of its own
        answer = c.options(route, headers=asked)
        assert answer.status_code == 204 and answer.content == b""
        assert answer.headers["access-control-allow-origin"] == "*"
        assert answer.headers["access-control-allow-methods"] == "POST"
        assert {h.strip().lower() for h in answer.headers["access-control-allow-headers"].split(",")} == {
            "content-type", "authorization"}
        assert int(answer.headers["access-control-max-age"]) > 0
        # The host check still comes first: a preflight naming another host is refused, and grants nothing.
        other = c.options(route, headers={**asked, "host": "evil.example"})
        assert other.status_code == 403 and "access-control-allow-origin" not in other.headers
    assert ran == []  # a preflight runs nothing


# The posts a chart page in a notebook makes, and what it reads back: (route, how the token is carried, status,
# what the answer says). The page is served from an HTTP origin of its own; a refused post is refused whatever the
# origin, and its answer is readable too.
PAGE_POSTS = [
    (CALLBACKS[0], "query", 200, '"html":"<b>ok</b>"'),
    (CALLBACKS[1], "header", 200, '{"info":"success"}'),
    (CALLBACKS[0], "none", 403, "token"),
    (CALLBACKS[1], "wrong", 403, "token"),
]
PAGE_SCRIPT = """
function post(route, carried, input) {
  var url = "%(url)s" + route, headers = {"Content-Type": "application/json"};
  if (carried === "query") url += "?token=" + callback_token;
  if (carried === "header") headers["Authorization"] = "token " + callback_token;
  if (carried === "wrong") headers["Authorization"] = "token not-" + callback_token;
  return fetch(url, {method: "POST", headers: headers, body: JSON.stringify({event_id: "ev", js_func_input: input})})
    .then(function (r) { return r.text().then(function (t) { return [r.status, t]; }); },
          function (e) { return ["blocked", String(e)]; });
}
var asked = %(posts)s.map(function (p, i) { return post(p[0], p[1], i); });
asked.push(fetch("%(url)s/resources/dat_js").then(function (r) { return ["read", r.status]; },
                                                  function (e) { return ["blocked", String(e)]; }));
Promise.all(asked).then(function (answers) { window.__report = answers; });
"""


def test_a_notebook_page_of_another_origin_calls_back(browser, chart_server, ran, registry):
    from veltora.plotvane.render.frontend import pageskel

    script = PAGE_SCRIPT % {"url": chart_server.url, "posts": json.dumps([p[:2] for p in PAGE_POSTS])}
    # The page as a notebook writes it out of its script string, its chart scripts loaded from the server.
    page = pageskel.escaped_html_template("chart", "{}", script, port=chart_server.port).replace("<\\/", "</")
    assert f"var callback_token = '{chart_server.token}'" in page
    probe = browser.run_page(page, scripts=False, requirejs=False, served=True)
    assert probe["errors"] == [], probe["errors"]
    answers = probe["report"]
    assert answers is not None and len(answers) == len(PAGE_POSTS) + 1, probe
    for (route, carried, status, says), (got, text) in zip(PAGE_POSTS, answers):
        assert got == status and says in text, (route, carried, got, text)
    assert answers[-1][0] == "blocked"  # a script route's answer stays unreadable to another origin
    entry = registry.get_resource("ev")  # the refused posts (inputs 2 and 3) ran and stored nothing
    assert ran == [0] and entry["js_input"] in (0, 1) and entry["share_data"] == []


@pytest.mark.parametrize("content_type", [None, "text/plain", "application/x-www-form-urlencoded",
                                          "multipart/form-data; boundary=x", "application/jsonp", "text/json"])
@pytest.mark.parametrize("route", CALLBACKS)
def test_callback_routes_take_only_json_bodies(content_type, route, client, ran, registry):
    headers = {} if content_type is None else {"content-type": content_type}
    response = client.post(route, content=b'{"event_id": "ev", "js_func_input": 1}', headers=headers)
    assert response.status_code == 415
    assert response.json() == {"detail": "the callback routes accept only application/json bodies"}
    assert ran == [] and registry.get_resource("ev")["js_input"] is None


@pytest.mark.parametrize("route", CALLBACKS)
def test_json_with_parameters_is_json(route, client, ran):
    response = client.post(route, content=b'{"event_id": "ev", "js_func_input": 2}',
                           headers={"content-type": "Application/JSON; charset=utf-8"})
    assert response.status_code == 200


def test_many_concurrent_script_requests_all_succeed(chart_server):
    sizes = {route: len(httpx.get(chart_server.url + route).content) for route in SCRIPTS}

    async def fetch_all():
        limits = httpx.Limits(max_connections=200)
        async with httpx.AsyncClient(base_url=chart_server.url, limits=limits, timeout=60) as c:
            return await asyncio.gather(*(c.get(SCRIPTS[i % len(SCRIPTS)]) for i in range(200)))

    responses = asyncio.run(fetch_all())
    assert [r.status_code for r in responses] == [200] * 200
    assert all(len(r.content) == sizes[SCRIPTS[i % len(SCRIPTS)]] for i, r in enumerate(responses))


@pytest.mark.parametrize("body, status, says", [
    (b"[]", 422, "JSON object"),
    (b"{}", 422, "event_id"),
    (b'"x"', 422, "JSON object"),
    (b'{"event_id": [1], "js_func_input": 1}', 422, "event_id"),
    (b'{"event_id": "ev"}', 422, "js_func_input"),
    (b'{"event_id": "nobody", "js_func_input": 1}', 404, "nobody"),
])
@pytest.mark.parametrize("route", CALLBACKS)
def test_callback_bodies_of_the_wrong_shape_are_named(body, status, says, route, client, ran, registry):
    response = client.post(route, content=body, headers={"content-type": "application/json"})
    assert response.status_code == status, response.text
    assert says in response.json()["detail"]
    assert ran == [] and registry.get_resource("ev")["js_input"] is None


def test_bodies_over_the_limit_are_refused_before_they_are_read(client, ran, registry):
    big = b'{"event_id": "ev", "js_func_input": "' + b"x" * 1_100_000 + b'"}'
    declared = client.post(CALLBACKS[0], content=big, headers={"content-type": "application/json"})

    def chunks():  # no declared length: the limit counts what arrives
        for i in range(0, len(big), 65536):
            yield big[i:i + 65536]

    streamed = client.post(CALLBACKS[0], content=chunks(), headers={"content-type": "application/json"})
    for response in (declared, streamed):
        assert response.status_code == 413
        assert "1000000 bytes" in response.json()["detail"]
    assert ran == []


@pytest.mark.filterwarnings("ignore:Using `httpx`")  # the test client's own notice about its HTTP library
def test_the_limit_is_a_keyword_of_serve(registry):
    registry.register_resource("ev", lambda js_input, entry: "<b>ok</b>")
    app = local_server.create_app(max_body_size=60)
    from starlette.testclient import TestClient

    with TestClient(app, base_url="http://127.0.0.1:80", headers={"authorization": f"token {app.state.token}"}) as c:
        small = c.post(CALLBACKS[0], json={"event_id": "ev", "js_func_input": 1})
        large = c.post(CALLBACKS[0], json={"event_id": "ev", "js_func_input": "x" * 61})
    assert large.status_code == 413
    assert small.status_code != 413, small.text
    with pytest.raises((TypeError, ValueError), match="max_body_size"):
        local_server.serve(port=0, max_body_size=-1)


@pytest.mark.parametrize("path", ["/docs", "/redoc", "/openapi.json", "/docs/oauth2-redirect"])
def test_no_documentation_routes(path, client):
    assert client.get(path).status_code == 404


@pytest.mark.parametrize("carried, status", [
    ({}, 403),
    ({"params": {"token": ""}}, 403),
    ({"params": {"token": "not-the-token"}}, 403),
    ({"headers": {"authorization": "token not-the-token"}}, 403),
    ({"headers": {"authorization": "Bearer {token}"}}, 403),
    ({"params": {"token": "{token}"}}, 200),
    ({"headers": {"authorization": "token {token}"}}, 200),
    ({"headers": {"authorization": "Token {token}"}}, 200),
])
@pytest.mark.parametrize("route", CALLBACKS)
def test_callbacks_need_the_servers_token(carried, status, route, chart_server, ran, registry):
    carried = json.loads(json.dumps(carried).replace("{token}", chart_server.token))
    with httpx.Client(base_url=chart_server.url, timeout=30) as c:  # no token of its own
        response = c.post(route, json={"event_id": "ev", "js_func_input": 1}, **carried)
    assert response.status_code == status, response.text
    assert response.headers["access-control-allow-origin"] == "*"  # a page of another origin reads either answer
    if status == 403:
        assert "token" in response.json()["detail"]
        assert ran == [] and registry.get_resource("ev")["js_input"] is None
    else:
        assert registry.get_resource("ev")["js_input"] == 1


def test_each_server_has_its_own_token_and_scripts_need_none(chart_server):
    another = local_server.create_app().state.token
    assert len(chart_server.token) >= 32 and another != chart_server.token
    assert httpx.get(chart_server.url + SCRIPTS[0]).status_code == 200  # what the pages load carries no token
    refused = httpx.post(chart_server.url + CALLBACKS[1], json={"event_id": "ev", "js_func_input": 1},
                         params={"token": another})
    assert refused.status_code == 403


@pytest.mark.parametrize("body", [
    b'{"event_id": "ev", "js_func_input": "\\ud800"}',
    b'{"event_id": "ev", "js_func_input": ["fine", {"deep": "x\\udfff"}]}',
    b'{"event_id": "ev", "js_func_input": {"\\udc80": 1}}',
    b'{"event_id": "\\ud800", "js_func_input": 1}',
])
@pytest.mark.parametrize("route", CALLBACKS)
def test_lone_surrogates_are_refused_before_the_callback(body, route, client, ran, registry):
    response = client.post(route, content=body, headers={"content-type": "application/json"})
    assert response.status_code == 400, response.text
    assert "lone UTF-16 surrogate" in response.json()["detail"]
    entry = registry.get_resource("ev")
    assert ran == [] and entry["js_input"] is None and entry["share_data"] == []


def test_a_surrogate_pair_is_text(client, ran):
    response = client.post(CALLBACKS[0], content=b'{"event_id": "ev", "js_func_input": "\\ud83d\\ude00"}',
                           headers={"content-type": "application/json"})
    assert response.status_code == 200 and ran == ["\U0001F600"]


def test_half_sent_headers_are_dropped_within_seconds(chart_server):
    request = f"GET /resources/popup_icon HTTP/1.1\r\nHost: 127.0.0.1:{chart_server.port}\r\n".encode()
    with socket.create_connection(("127.0.0.1", chart_server.port), timeout=20) as idle, \
            socket.create_connection(("127.0.0.1", chart_server.port), timeout=20) as half:
        half.sendall(request)  # the blank line that ends the headers never comes
        started = time.monotonic()
        assert half.recv(1024) == b"" and idle.recv(1024) == b""  # closed by the server, nothing answered
        assert time.monotonic() - started < 10
    with socket.create_connection(("127.0.0.1", chart_server.port), timeout=20) as slow:
        slow.sendall(request)
        time.sleep(1)
        slow.sendall(b"Connection: close\r\n\r\n")  # complete in time: answered
        assert slow.recv(1024).startswith(b"HTTP/1.1 200")


def read_to_the_end(sock, by):
    """Everything the server sends on a connection until it closes it; socket.timeout once the clock passes `by`
    (a time.monotonic() value), so that a test reading many connections ends in bounded time."""
    got = b""
    while True:
        sock.settimeout(max(0.01, by - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:  # closed while the client still sent: the kernel ends it with a reset
            return got
        if not chunk:
            return got
        got += chunk


def trickle(sock, seconds):
    """One body byte every half second, for at most `seconds` or until the server closes the connection."""
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            time.sleep(0.5)
            sock.sendall(b"{")
    except OSError:
        pass


# Requests whose body does not come whole in time, held at once: (method and route, declared body length,
# whether bytes trickle in, what the server answers before it closes the connection). A script route answers at
# once without reading the body; its connection is closed all the same.
STALLED = [
    ("POST /function/test", 10, False, b"HTTP/1.1 408 "),
    ("POST {callback}?token={token}", 10, False, b"HTTP/1.1 408 "),
    ("POST {callback}?token={token}", 1000, True, b"HTTP/1.1 408 "),
    ("GET /resources/popup_icon", 1000, True, b"HTTP/1.1 200 "),
]


def stall(port, line, length, **names):
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.sendall((line.format(**names) + f" HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json"
                  f"\r\nContent-Length: {length}\r\n\r\n").encode())
    return sock


def test_bodies_that_do_not_come_in_time_are_dropped(chart_server, ran):
    names = {"callback": CALLBACKS[0], "token": chart_server.token}
    started = time.monotonic()
    held = [stall(chart_server.port, line, length, **names) for line, length, _, _ in STALLED]
    trickles = [threading.Thread(target=trickle, args=(sock, 15)) for sock, case in zip(held, STALLED) if case[2]]
    for t in trickles:
        t.start()
    with stall(chart_server.port, "POST {callback}?token={token}", 38, **names) as slow:
        time.sleep(1)
        slow.sendall(b'{"event_id": "ev", "js_func_input": 1}')  # complete in time: answered
        assert slow.recv(1024).startswith(b"HTTP/1.1 200")
    try:
        for sock, (line, length, trickles_in, answer) in zip(held, STALLED):
            assert read_to_the_end(sock, started + 20).startswith(answer), line
            waited = time.monotonic() - started
            assert 4.5 < waited < 20, (line, waited)  # not before the deadline; bounded on a loaded machine too
    finally:
        for sock in held:
            sock.close()
        for t in trickles:
            t.join()
    assert ran == [1]


# A kernel with a low open-file limit runs the server; far more idle connections than the cap do not take its
# file handles: those beyond it are answered 503 and closed at once, and the kernel still opens files.
KERNEL = """
import os, resource, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (256, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
from veltora.plotvane.render import local_server
server = local_server.serve(port=0)
print(server.port, flush=True)
sys.stdin.readline()
files = [open(os.devnull) for _ in range(50)]
print("opened", len(files), flush=True)
sys.stdin.readline()
"""


def test_idle_connections_cannot_take_the_kernels_file_handles():
    kernel = subprocess.Popen([sys.executable, "-c", KERNEL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    held = []
    try:
        port = int(kernel.stdout.readline())
        start = time.monotonic()
        for _ in range(400):
            held.append(socket.create_connection(("127.0.0.1", port), timeout=20))
        time.sleep(1)
        kernel.stdin.write("\n")
        kernel.stdin.flush()
        assert kernel.stdout.readline().split() == ["opened", "50"]
        answer = httpx.get(f"http://127.0.0.1:{port}/resources/popup_icon", timeout=20)
        if time.monotonic() - start < 4:  # the idle ones still held (5 s header timeout): a new one is over the cap
            assert answer.status_code == 503
        # None is left holding a handle: each is answered 503 over the cap, or closed by the header timeout once
        # the server took it (which one depends on how fast a loaded machine lets the server accept them).
        answers = [s.recv(1024) for s in held]
        assert all(a == b"" or a.startswith(b"HTTP/1.1 503") for a in answers)
        assert any(a.startswith(b"HTTP/1.1 503") for a in answers)
    finally:
        for s in held:
            s.close()
        kernel.stdin.close()
        kernel.wait(timeout=30)
    assert len(kernel.stderr.read()) < 2000  # no flood of accept errors


def test_stalled_bodies_hold_their_connections_only_until_the_deadline():
    kernel = subprocess.Popen([sys.executable, "-c", KERNEL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    held = []
    try:
        port = int(kernel.stdout.readline())
        cap = 256 // 4  # a quarter of the kernel's open-file limit
        start = time.monotonic()
        held = [stall(port, "POST /function/test", 10) for _ in range(cap - 1)]  # headers whole, no body
        time.sleep(1)
        answer = httpx.get(f"http://127.0.0.1:{port}/resources/popup_icon", timeout=20)
        if time.monotonic() - start < 4:  # all still held (5 s deadline): the server is full
            assert answer.status_code == 503
        assert all(read_to_the_end(s, start + 30).startswith(b"HTTP/1.1 408 ") for s in held)
        # Their slots are free again.
        assert httpx.get(f"http://127.0.0.1:{port}/resources/popup_icon", timeout=20).status_code == 200
        assert httpx.post(f"http://127.0.0.1:{port}/function/test", json={}, timeout=20).json() == {"test": "success"}
    finally:
        for s in held:
            s.close()
        kernel.stdin.close()
        kernel.wait(timeout=30)
    assert "Traceback" not in kernel.stderr.read()  # the routes left waiting end quietly
