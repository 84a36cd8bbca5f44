import threading

import pytest


def test_entry_lifecycle(registry):
    def func(js_input, entry):
        return ""

    entry = registry.register_resource("ev", func)
    assert entry == {"event_id": "ev", "link_id": "ev", "func": func, "js_input": None, "share_data": []}
    assert registry.get_resource("ev") is entry
    registry.update_resource("ev", {"x": 1})
    registry.add_share_data("ev", 1)
    registry.add_share_data("ev", [2])
    assert entry["js_input"] == {"x": 1} and entry["share_data"] == [1, [2]]

    replaced = registry.register_resource("ev", func, link_id=("chart", 3))
    assert registry.get_resource("ev") is replaced and replaced["link_id"] == ("chart", 3)
    assert replaced["js_input"] is None and entry["js_input"] == {"x": 1}


@pytest.mark.parametrize("call", ["get_resource", "update_resource", "add_share_data"])
def test_unknown_event_is_a_lookup_error_and_changes_nothing(call, registry):
    registry.register_resource(1, lambda i, e: "")
    args = ("1",) if call == "get_resource" else ("1", "value")
    with pytest.raises(registry.UnknownEventError, match=r"no callback is registered for event id '1'") as e:
        getattr(registry, call)(*args)
    assert isinstance(e.value, LookupError)
    assert list(registry._events) == [1] and registry.get_resource(1)["js_input"] is None


def test_bad_registrations_are_refused(registry):
    with pytest.raises(TypeError, match="func must be callable"):
        registry.register_resource("ev", "not callable")
    with pytest.raises(TypeError, match="unhashable"):
        registry.register_resource(["ev"], lambda i, e: "")
    with pytest.raises(TypeError, match="unhashable"):
        registry.get_resource({})
    assert registry._events == {}


def test_concurrent_use_loses_nothing(registry):
    registry.register_resource("shared", lambda i, e: "")
    threads, per_thread = 8, 400

    def work(t):
        for i in range(per_thread):
            registry.add_share_data("shared", (t, i))
            registry.update_resource("shared", (t, i))
            registry.register_resource((t, i), lambda i, e: "")
            registry.get_resource((t, i))

    workers = [threading.Thread(target=work, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    shared = registry.get_resource("shared")["share_data"]
    assert sorted(shared) == [(t, i) for t in range(threads) for i in range(per_thread)]
    assert len(registry._events) == 1 + threads * per_thread
