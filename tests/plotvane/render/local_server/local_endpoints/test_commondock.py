import inspect
from pathlib import Path

import pytest

from veltora.plotvane.render.local_server.local_endpoints import commondock

RENDER = Path(commondock.__file__).parents[2]

FILES = [
    ("/resources/echarts_js", "get_echarts_js", "js/echarts.min.js", "text/javascript"),
    ("/resources/echarts_gl_js", "get_echarts_gl_js", "js/echarts-gl.min.js", "text/javascript"),
    ("/resources/dat_js", "get_dat_js", "js/dat.gui.min.js", "text/javascript"),
    ("/resources/echarts_wc_js", "get_echarts_wc_js", "js/echarts-wordcloud.min.js", "text/javascript"),
    ("/resources/popup_icon", "get_popup_icon_png", "static/popup_icon.png", "image/png"),
]


def test_router_declares_the_routes_in_order_with_plain_async_handlers():
    routes = [(r.path, sorted(r.methods), r.endpoint) for r in commondock.general.routes]
    assert [(p, m) for p, m, _ in routes] == [(f[0], ["GET"]) for f in FILES] + [("/function/test", ["POST"])]
    for (_, _, endpoint), name in zip(routes, [f[1] for f in FILES] + ["test"]):
        assert endpoint is getattr(commondock, name) and endpoint.__module__ == commondock.__name__
        assert inspect.iscoroutinefunction(endpoint)
    assert all(not inspect.signature(getattr(commondock, f[1])).parameters for f in FILES)
    (data,) = inspect.signature(commondock.test).parameters.values()
    assert data.name == "data" and data.annotation is inspect.Parameter.empty
    assert type(data.default).__name__ == "Body" and not data.default.embed


@pytest.mark.parametrize("route, handler, file, content_type", FILES)
def test_files_are_served_from_the_package_whatever_the_working_folder(route, handler, file, content_type, client,
                                                                       tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    response = client.get(route)
    assert response.status_code == 200
    assert response.headers["content-type"].split(";")[0] == content_type
    assert response.content == (RENDER / "frontend" / "dist" / file).read_bytes()


@pytest.mark.parametrize("body", [b"{}", b"[]", b"3", b'"text"', b'{"any": [1, {"thing": null}]}'])
def test_test_route_answers_success_for_any_json(body, client):
    response = client.post("/function/test", content=body, headers={"content-type": "application/json"})
    assert response.status_code == 200 and response.json() == {"test": "success"}


def test_test_route_needs_a_body(client):
    assert client.post("/function/test", headers={"content-type": "application/json"}).status_code == 422


def test_missing_file_is_a_server_error(client, tmp_path, monkeypatch):
    # The handler locates the file afresh on each request, from the module's own location.
    monkeypatch.setattr(commondock, "__file__", str(tmp_path / "render" / "local_server" / "local_endpoints" / "x.so"))
    assert client.get("/resources/echarts_js").status_code == 500
