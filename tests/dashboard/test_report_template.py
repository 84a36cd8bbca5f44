import subprocess
import sys

import pytest

# In a child process: a crash of the panel shows as a failed test, not a dead run.
PANEL = """
import sys
from veltora.dashboard.report_template import ReportTemplate
from veltora.factsheet.quillbook import Quillbook
from veltora.utils.results import ValidationResult
s = Quillbook(name="r")
s.register("acc", ValidationResult("acc"))
s.register("second", ValidationResult("acc2"))
template = ReportTemplate(ts=s)
page = template.render() if sys.argv[1] == "render" else template.show_panel()._repr_html_()
for _ in range(20):  # the freed table would be reused by now
    page2 = template.render()
assert page == page2 and page.count('<section class="veltora-test">') == 2, page
print("ok")
"""


@pytest.mark.parametrize("how", ["render", "show_panel"])
def test_the_panel_of_every_registered_test(how, tmp_path):
    import os

    env = dict(os.environ, VELTORA_HOME=str(tmp_path / "home"))
    out = subprocess.run([sys.executable, "-c", PANEL, how], capture_output=True, text=True, timeout=300, env=env)
    assert out.returncode == 0, out.stderr[-3000:]
    assert out.stdout.strip() == "ok"
