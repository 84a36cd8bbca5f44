"""The suite's own helpers: processes made to start together fail the test instead of hanging when one of them
cannot start."""
import time

import pytest


@pytest.mark.parametrize("how", ["raise", "exit 0"])
def test_a_child_that_ends_before_the_start_fails_at_once_with_its_error(run_at_once, how):
    code = f"""
        import sys
        if sys.argv[1] == "1":
            {"raise RuntimeError('no start for child one')" if how == "raise" else "sys.exit(0)"}
        at_once()
        print("started", sys.argv[1])
    """
    begun = time.monotonic()
    with pytest.raises(pytest.fail.Exception) as failed:
        run_at_once(code, 3)
    assert time.monotonic() - begun < 30
    assert "child 1 ended" in str(failed.value)
    assert ("RuntimeError: no start for child one" in str(failed.value)) == (how == "raise")


def test_children_that_all_start_run_together(run_at_once):
    outs = run_at_once("import sys\nat_once()\nprint('started', sys.argv[1])", 3)
    assert [out.split() for out in outs] == [["started", "0"], ["started", "1"], ["started", "2"]]
