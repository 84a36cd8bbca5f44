import pytest


@pytest.fixture(scope="module")
def chart_server():
    """A local chart server on a free loopback port, for the tests of one module."""
    from veltora.plotvane.render import local_server

    server = local_server.serve(port=0)
    yield server
    server.stop()


@pytest.fixture
def client(chart_server):
    """A client of the server, carrying its token as the kernel's pages do."""
    import httpx

    with httpx.Client(base_url=chart_server.url, timeout=30, params={"token": chart_server.token}) as c:
        yield c


@pytest.fixture
def registry(monkeypatch):
    """The callback registry, emptied for one test."""
    from veltora.plotvane.render.local_server import utils

    monkeypatch.setattr(utils, "_events", {})
    return utils
