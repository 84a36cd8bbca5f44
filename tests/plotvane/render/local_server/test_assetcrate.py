import pytest

from veltora.plotvane.render.local_server.assetcrate import HOST, Assetcrate


def test_container_wraps_the_resource_by_reference():
    resource = object()
    crate = Assetcrate(resource)
    assert (crate.id, crate.server_port) == ("1", None)
    assert crate.unwrap() is resource and crate.resource is resource
    assert Assetcrate(resource, id="chart").id == "chart"


def test_url_prefix_follows_the_port_and_id():
    assert HOST == "http://127.0.0.1"
    crate = Assetcrate("r", "a")
    assert crate.url_prefix == "http://127.0.0.1:None/resources/a"
    crate.server_port = 5001
    assert crate.url_prefix == "http://127.0.0.1:5001/resources/a"
    crate.id = "b"
    assert crate.url_prefix == "http://127.0.0.1:5001/resources/b"
    crate.url_prefix = "http://127.0.0.1:9/elsewhere"
    crate.server_port = 6000
    assert crate.url_prefix == "http://127.0.0.1:9/elsewhere"


@pytest.mark.parametrize("bad, name", [(7, "int"), (None, "NoneType"), (b"1", "bytes")])
def test_id_must_be_a_text(bad, name):
    with pytest.raises(TypeError) as e:
        Assetcrate("r", id=bad)
    assert str(e.value) == f"Argument 'id' has incorrect type (expected str, got {name})"


def test_documentation():
    assert Assetcrate.__doc__ == "Assetcrate to be added to the local server. A simple pointer to local resource."
    doc = Assetcrate.unwrap.__doc__
    assert doc.startswith("Retrieve resource from container")
    assert "Returns" in doc and "Any" in doc and "Local resource" in doc
