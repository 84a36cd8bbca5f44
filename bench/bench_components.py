"""Chart components: construct with a few options and call get_params(), against plain Python classes.

Each reference class is plain Python source made from the component's own signature and store order: an
__init__ of attribute stores (copying a list default, as the components do) and a get_params that walks
__dict__. Prints min and median per construct + get_params and the ratio component / Python (target: <= 2).
"""
import inspect
import statistics
import timeit

from veltora.plotvane.plot.component.brush import Brush
from veltora.plotvane.plot.component.huescale import ContinuousHuescale
from veltora.plotvane.plot.component.legend import Legend
from veltora.plotvane.plot.component.style import TextStyle
from veltora.plotvane.plot.component.title import Title
from veltora.plotvane.plot.component.tooltip import Tooltip

GET_PARAMS = """
    def get_params(self):
        out = {}
        for k, v in self.__dict__.items():
            if v is None:
                continue
            out[k] = v.get_params() if hasattr(v, "get_params") else v
        return out
"""


def plain_python(cls, expanding=True):
    """The same class written as plain Python."""
    params = inspect.signature(cls).parameters
    args = ", ".join(f"{name}={p.default!r}" for name, p in params.items())
    by_attr = {name.rstrip("_"): name for name in params}
    lines = [f"class Py{cls.__name__}:", f"    def __init__(self, {args}):"]
    for attr in vars(cls()):
        name = by_attr.get(attr)
        if name is None:  # changed_name_key
            renamed = {n: n.rstrip("_") for n in params if n.endswith("_")}
            lines.append(f"        self.{attr} = {renamed!r}")
        elif isinstance(params[name].default, list):
            lines.append(f"        self.{attr} = list({name}) if {name} is DEFAULTS[{name!r}] else {name}")
        else:
            lines.append(f"        self.{attr} = {name}")
    src = "\n".join(lines) + (GET_PARAMS if expanding else GET_PARAMS.replace(
        'v.get_params() if hasattr(v, "get_params") else v', "v"))
    ns = {}
    exec(src, ns)
    py = ns[f"Py{cls.__name__}"]
    py.__init__.__globals__["DEFAULTS"] = {n: d for n, d in zip(params, py.__init__.__defaults__)}
    return py


PyTextStyle, PyTitle, PyTooltip, PyLegend, PyBrush, PyContinuous = (
    plain_python(TextStyle, expanding=False), plain_python(Title), plain_python(Tooltip), plain_python(Legend),
    plain_python(Brush), plain_python(ContinuousHuescale))

cases = {
    "Title + TextStyle": ("Title(text='Accuracy', left='center', textStyle=TextStyle(fontSize=14)).get_params()",
                          dict(Title=Title, TextStyle=TextStyle), dict(Title=PyTitle, TextStyle=PyTextStyle)),
    "Tooltip": ("Tooltip(trigger='axis', precision=3).get_params()", dict(Tooltip=Tooltip), dict(Tooltip=PyTooltip)),
    "Legend (51 options)": ("Legend(data=['train', 'test'], top='bottom').get_params()", dict(Legend=Legend),
                            dict(Legend=PyLegend)),
    "Brush (list default)": ("Brush(xAxisIndex=0).get_params()", dict(Brush=Brush), dict(Brush=PyBrush)),
    "ContinuousHuescale": ("ContinuousHuescale(min_=0, max_=1, dimension=2).get_params()",
                           dict(ContinuousHuescale=ContinuousHuescale), dict(ContinuousHuescale=PyContinuous)),
}

# The reference classes must produce the same dictionaries.
for stmt, ours, theirs in cases.values():
    assert eval(stmt, dict(ours)) == eval(stmt, dict(theirs)), stmt


def measure(stmt, ours, theirs, number=20_000, repeat=15):
    kit_t, py_t = timeit.Timer(stmt, globals=dict(ours)), timeit.Timer(stmt, globals=dict(theirs))
    kit_t.timeit(number // 10), py_t.timeit(number // 10)  # warm up
    kit, py = [], []
    for _ in range(repeat):  # interleaved, so machine drift hits both alike
        kit.append(kit_t.timeit(number) / number * 1e9)
        py.append(py_t.timeit(number) / number * 1e9)
    return kit, py


print(f"{'construct + get_params':<24}{'kit min':>9}{'kit med':>9}{'py min':>9}{'py med':>9}{'ratio':>7}  (ns)")
worst = 0.0
for label, (stmt, ours, theirs) in cases.items():
    kit, py = measure(stmt, ours, theirs)
    ratio = min(kit) / min(py)
    worst = max(worst, ratio)
    print(f"{label:<24}{min(kit):9.0f}{statistics.median(kit):9.0f}{min(py):9.0f}{statistics.median(py):9.0f}"
          f"{ratio:7.2f}")
print(f"worst ratio {worst:.2f} (target <= 2)")
