import importlib.util
import subprocess
import sys

import pytest


def run(code):
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)


def test_missing_sklearn_fails_only_its_modules():
    code = (
        "import sys\n"
        "sys.modules['sklearn'] = None\n"
        "for mod in ('veltora.models.wrappers.builtin.linear_model', 'veltora.models.wrappers.builtin.decision_tree',\n"
        "            'veltora.models.wrappers.sklearn'):\n"
        "    try:\n"
        "        __import__(mod)\n"
        "    except ImportError:\n"
        "        pass\n"
        "    else:\n"
        "        raise SystemExit(mod + ' imported without sklearn')\n"
        "import veltora, veltora.models, veltora.models.base, veltora.utils.helper\n"
        "import veltora.factsheet.interpret.linear_model.base, veltora.factsheet.interpret.decision_tree\n"
        "assert veltora.models.base.ModelBase\n"
    )
    result = run(code)
    assert result.returncode == 0, result.stderr + result.stdout


def test_missing_xgboost_fails_only_its_wrapper():
    if importlib.util.find_spec("veltora.models.wrappers.builtin.xgboost") is None:
        pytest.skip("the xgboost wrapper is not built in this tree")
    code = (
        "import sys\n"
        "sys.modules['xgboost'] = None\n"
        "try:\n"
        "    import veltora.models.wrappers.builtin.xgboost\n"
        "except ImportError:\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('xgboost wrapper imported without xgboost')\n"
        "import veltora.models\n"
        "try:\n"
        "    veltora.models.VelXGBRegressor\n"
        "except ImportError:\n"
        "    pass\n"
        "else:\n"
        "    raise SystemExit('VelXGBRegressor resolved without xgboost')\n"
        "import veltora.models.wrappers.builtin.linear_model, veltora.models.wrappers.builtin.decision_tree\n"
    )
    result = run(code)
    assert result.returncode == 0, result.stderr + result.stdout
