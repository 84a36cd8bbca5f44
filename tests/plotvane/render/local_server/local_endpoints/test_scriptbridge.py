import inspect

import pytest

from veltora.plotvane.render.local_server.local_endpoints import scriptbridge

JSON = {"content-type": "application/json"}


def test_router_and_handlers():
    routes = [(r.path, sorted(r.methods), r.endpoint) for r in scriptbridge.scriptbridge.routes]
    assert routes == [
        ("/function/js_call_python_function", ["POST"], scriptbridge.js_call_python_function),
        ("/function/js_result_save", ["POST"], scriptbridge.js_result_save),
    ]
    for handler in (scriptbridge.js_call_python_function, scriptbridge.js_result_save):
        assert inspect.iscoroutinefunction(handler)
        (data,) = inspect.signature(handler).parameters.values()
        assert data.name == "data" and type(data.default).__name__ == "Body"


def test_callback_gets_the_page_input_and_its_entry(client, registry):
    seen = []

    def func(js_input, entry):
        seen.append((js_input, entry, dict(entry)))
        return f"<p>{js_input['n'] * 2}</p>"

    entry = registry.register_resource("ev-1", func, link_id="chart-7")
    body = {"event_id": "ev-1", "js_func_input": {"n": 21}, "link_id": "spoofed", "extra": [1, 2]}
    response = client.post("/function/js_call_python_function", json=body)
    assert response.status_code == 200
    assert response.json() == {"link_id": "chart-7", "html": "<p>42</p>"}
    ((js_input, got, at_call),) = seen
    assert js_input == {"n": 21} and got is entry
    assert at_call["js_input"] == {"n": 21}  # recorded before the callable runs


def test_saved_value_is_recorded_in_the_entry(client, registry):
    entry = registry.register_resource("ev-2", lambda i, e: "")
    response = client.post("/function/js_result_save", json={"event_id": "ev-2", "js_func_input": [1, "two"]})
    assert response.status_code == 200 and response.json() == {"info": "success"}
    assert entry["js_input"] == [1, "two"] and entry["share_data"] == []


class Recorder:
    def __init__(self, fail=False):
        self.calls, self.fail = [], fail

    def __call__(self, *args):
        self.calls.append(args)
        if self.fail:
            raise RuntimeError("cannot record")


@pytest.mark.parametrize("share_fails, status", [(False, 200), (True, 500)])
def test_save_falls_back_to_shared_data(share_fails, status, client, monkeypatch):
    update, share = Recorder(fail=True), Recorder(fail=share_fails)
    monkeypatch.setattr(scriptbridge, "update_resource", update)
    monkeypatch.setattr(scriptbridge, "add_share_data", share)
    response = client.post("/function/js_result_save", json={"js_func_input": {"v": 1}, "event_id": "e"})
    assert update.calls == [("e", {"v": 1})] and share.calls == [("e", {"v": 1})]
    assert response.status_code == status
    if share_fails:
        assert "success" not in response.text
    else:
        assert response.json() == {"info": "success"}


@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save"])
@pytest.mark.parametrize("body", [{"event_id": "e"}, {"js_func_input": 1}, [1, 2], "text", 3])
def test_body_without_both_keys_touches_no_registry_function(route, body, client, monkeypatch):
    recorders = {name: Recorder() for name in ("get_resource", "update_resource", "add_share_data")}
    for name, r in recorders.items():
        monkeypatch.setattr(scriptbridge, name, r)
    assert client.post(route, json=body).status_code == 422  # named, never a server error
    assert all(r.calls == [] for r in recorders.values())


def test_failing_callback_is_a_server_error_after_the_input_was_recorded(client, registry):
    def func(js_input, entry):
        raise ValueError("boom")

    entry = registry.register_resource("ev-3", func)
    response = client.post("/function/js_call_python_function", json={"event_id": "ev-3", "js_func_input": 5})
    assert response.status_code == 500 and entry["js_input"] == 5


@pytest.mark.parametrize("route", ["/function/js_call_python_function", "/function/js_result_save"])
def test_unknown_event_and_malformed_json_run_and_change_nothing(route, client, registry):
    calls = []
    entry = registry.register_resource("known", lambda i, e: calls.append(i) or "")
    response = client.post(route, json={"event_id": "unknown", "js_func_input": 1})
    assert response.status_code == 404
    assert response.json() == {"detail": "no callback is registered for event id 'unknown'"}
    response = client.post(route, content=b'{"event_id": "known", "js_func_input": ', headers=JSON)
    assert response.status_code == 422
    assert calls == [] and entry["js_input"] is None and entry["share_data"] == []
    assert list(registry._events) == ["known"]
