import types

import pytest

from veltora.plotvane.render.local_server.assetcrate import Assetcrate
from veltora.plotvane.render.local_server.stashkeep import Stashkeep


@pytest.fixture
def store(monkeypatch):
    """An empty process-wide store for one test."""
    monkeypatch.setattr(Stashkeep, "resources", {})
    return Stashkeep.resources


def test_one_store_for_the_whole_process(store):
    a, b = Stashkeep(), Stashkeep()
    assert a.get_resource("1") is None
    first, second = Assetcrate("x"), Assetcrate("y")
    assert a.add_resource(first) is None
    assert b.get_resource("1") is first
    b.add_resource(second)
    assert a.get_resource("1") is second and store == {"1": second}
    assert "resources" not in vars(a)

    class Sub(Stashkeep):
        pass

    other = types.SimpleNamespace(id=("any", "key"))
    Sub().add_resource(other)
    assert Stashkeep().get_resource(("any", "key")) is other


def test_object_without_id_is_refused(store):
    with pytest.raises(AttributeError):
        Stashkeep().add_resource(object())
    assert store == {}
