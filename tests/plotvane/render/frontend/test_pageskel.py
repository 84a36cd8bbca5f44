import json
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from veltora.plotvane.render.frontend import pageskel

SCRIPTS = ["echarts.min.js", "echarts-gl.min.js", "dat.gui.min.js", "echarts-wordcloud.min.js"]
PUBLIC = [
    "https://cdnjs.cloudflare.com/ajax/libs/echarts/5.5.0/echarts.min.js",
    "https://cdnjs.cloudflare.com/ajax/libs/echarts-gl/2.0.8/echarts-gl.min.js",
    "https://cdnjs.cloudflare.com/ajax/libs/dat-gui/0.7.9/dat.gui.min.js",
    "https://cdn.jsdelivr.net/npm/echarts-wordcloud@2.1.0/dist/echarts-wordcloud.min.js",
]
ROUTES = ["/resources/echarts_js", "/resources/echarts_gl_js", "/resources/dat_js", "/resources/echarts_wc_js"]

DOCUMENT_HEAD = (
    "\n            <!DOCTYPE html>\n            <html lang=\"en\" style=\"height: 100%\">\n            <head>\n"
    "            <meta charset=\"utf-8\">\n            </head>\n            <body style=\"height: 100%; margin: 0\">\n\n"
    "            "
)
TAIL_OPENING = (
    "\n\n            if (option && typeof option === 'object') {\n                myChart.setOption(option);\n"
    "                }\n\n            "
)
TAIL_CLOSE = "\n\n        </script>\n        </body>\n        </html>\n    "


def start_script(target):
    return (
        "\n            <script type=\"text/javascript\">\n            var dom = document.getElementById('" + target + "');\n"
        "            dom.innerHTML = \"\"\n            dom.setAttribute('_echarts_instance_', '')\n"
        "            var myChart = echarts.init(dom, null, {\n                renderer: 'canvas',\n"
        "                useDirtyRect: false\n                });\n            var app = {};\n\n            var option;\n    "
    )


@pytest.fixture
def fresh(monkeypatch):
    """A process in which no Jupyter page has carried the scripts yet."""
    monkeypatch.setattr(pageskel, "loaded", False)


@pytest.fixture
def script_dir(tmp_path, monkeypatch):
    """The module reads its scripts from a folder of the test's own (the module's file moved under tmp)."""
    js = tmp_path / "render" / "frontend" / "dist" / "js"
    js.mkdir(parents=True)
    monkeypatch.setattr(pageskel, "__file__", str(tmp_path / "render" / "frontend" / "pageskel.so"))
    return js


def inline_tags(page):
    return re.findall(r'<script type="text/javascript">(.*?)</script>', page, re.S)


# ----------------------------------------------------------------------------------------------------
# The full page


def test_page_is_its_pieces_in_order(fresh):
    page = pageskel.html_template("c1", None, 600, "100%", "auto", '{"a": 1}', "js();", "end();", css="p{}",
                                  platform="browser")
    assert page == (
        DOCUMENT_HEAD
        + '\n            <div id="c1" style="height: 600px; width: 100%; overflow: auto"></div>\n            '
        + start_script("c1") + 'option = {"a": 1};' + "js();" + TAIL_OPENING + "end();" + TAIL_CLOSE
        + "<style>p{}</style>"
    )
    assert pageskel.loaded is False


@pytest.mark.parametrize(
    "height, width, style",
    [
        (600, "100%", "height: 600px; width: 100%"),
        ("600px", "50%", "height: 600px; width: 50%"),
        ("600", 80.5, "height: 600px; width: 80.5px"),
    ],
)
def test_sizes_without_unit_are_pixels(height, width, style):
    page = pageskel.html_template("c", None, height, width, "hidden", "{}", "", None, platform="browser")
    assert f'style="{style}; overflow: hidden"' in page


def test_prefix_writes_sizes_unchanged():
    head = pageskel.get_html_prefix("c", None, 600, 7, platform="browser")
    assert head.endswith('<div id="c" style="height: 600; width: 7; overflow: auto"></div>\n            ' + start_script("c"))


def test_scripts_go_into_the_first_jupyter_page_only(fresh):
    paths, texts = pageskel.get_trusted_html_for_vulcanized_js()
    assert [Path(p).name for p in paths] == SCRIPTS
    assert all(Path(p).parent == Path(pageskel.__file__).parent / "dist" / "js" for p in paths)

    first = pageskel.html_template("c", None, 400, 300, "auto", "{}", "", None)
    assert inline_tags(first)[:4] == texts and len(inline_tags(first)) == 5
    assert first.startswith(DOCUMENT_HEAD + '<script type="text/javascript">' + texts[0])
    assert pageskel.loaded is True

    second = pageskel.html_template("c", None, 400, 300, "auto", "{}", "", None)
    assert len(inline_tags(second)) == 1 and second.startswith(DOCUMENT_HEAD + "\n            <div")

    pageskel.loaded = False
    assert len(inline_tags(pageskel.get_html_prefix("c", None, 1, 1))) == 4
    assert pageskel.loaded is True


@pytest.mark.parametrize("platform", ["colab", "browser", None])
@pytest.mark.parametrize("was_loaded", [False, True])
def test_other_platforms_leave_loaded_alone(platform, was_loaded, monkeypatch):
    monkeypatch.setattr(pageskel, "loaded", was_loaded)
    page = pageskel.html_template("c", None, 1, 1, "auto", "{}", "", None, platform=platform)
    assert pageskel.loaded is was_loaded
    assert len(inline_tags(page)) == 1  # the start script only
    if platform == "colab":
        tags = "".join(f'\n            <script type="text/javascript" src="{u}"></script>' for u in PUBLIC)
        assert page.startswith(tags + "\n            \n            <div")
        assert not re.search(r"<!DOCTYPE|<html|<head|<body", page)
    else:
        assert page.startswith(DOCUMENT_HEAD + "\n            <div")
    assert page.endswith(TAIL_CLOSE)


def test_existing_element_gets_the_chart_and_no_container():
    head = pageskel.get_html_prefix("new", "there", 1, 1, platform="browser")
    assert "<div" not in head and head.endswith(start_script("there"))
    head = pageskel.get_html_prefix("new", None, 1, 1, platform="browser")
    assert '<div id="new"' in head and head.endswith(start_script("new"))


def test_suffix_and_style_are_optional():
    assert pageskel.get_html_suffix() == TAIL_OPENING + TAIL_CLOSE
    assert pageskel.get_html_suffix("go();") == TAIL_OPENING + "go();" + TAIL_CLOSE
    page = pageskel.html_template("c", None, 1, 1, "auto", "{}", "", None, platform="browser")
    assert page.endswith(TAIL_OPENING + TAIL_CLOSE)
    page = pageskel.html_template("c", None, 1, 1, "auto", "{}", "", None, css="b{}", platform="browser")
    assert page.endswith("</html>\n    <style>b{}</style>")


@pytest.mark.parametrize(
    "bad, expected",
    [
        ({"option": {"a": 1}}, "Argument 'option' has incorrect type (expected str, got dict)"),
        ({"js_functions": None}, "Argument 'js_functions' has incorrect type (expected str, got NoneType)"),
        ({"end_functions": 3}, "Argument 'end_functions' has incorrect type (expected str, got int)"),
        ({"css": b"x"}, "Argument 'css' has incorrect type (expected str, got bytes)"),
    ],
)
def test_wrong_text_types_build_nothing_and_leave_loaded(bad, expected, fresh):
    args = dict(new_div_id="c", html_id=None, height=1, width=1, overflow="auto", option="{}", js_functions="",
                end_functions=None)
    args.update(bad)
    with pytest.raises(TypeError) as e:
        pageskel.html_template(**args)
    assert str(e.value) == expected
    assert pageskel.loaded is False


def test_script_files_lose_every_line_break(script_dir, fresh):
    endings = ["a\r\nb\r\n", "c\rd\r", "e\nf", "g\r\n\r\nh"]
    for name, text in zip(SCRIPTS, endings):
        (script_dir / name).write_bytes(text.encode())
    paths, texts = pageskel.get_trusted_html_for_vulcanized_js()
    assert paths == [str(script_dir / n) for n in SCRIPTS]
    assert texts == ["ab", "cd", "ef", "gh"]
    page = pageskel.html_template("c", None, 1, 1, "auto", "{}", "", None)
    assert inline_tags(page)[:4] == texts


@pytest.mark.parametrize(
    "broken, error",
    [(None, FileNotFoundError), (b"\xff\xfe not utf-8", UnicodeDecodeError)],
)
def test_unreadable_script_fails_before_anything_is_built(broken, error, script_dir, fresh):
    for name in SCRIPTS[:-1]:
        (script_dir / name).write_text("x", encoding="utf-8")
    if broken is not None:
        (script_dir / SCRIPTS[-1]).write_bytes(broken)
    with pytest.raises(error):
        pageskel.html_template("c", None, 1, 1, "auto", "{}", "", None)
    with pytest.raises(error):
        pageskel.get_html_prefix("c", None, 1, 1, platform="colab")
    assert pageskel.loaded is False


# ----------------------------------------------------------------------------------------------------
# The escaped page


def escaped_start(target):
    return (
        '\n\n        <div id="' + target + '" style="height: 90%; width: 90%"></div>\n'
        '        <script type="text/javascript">\n            var dom = document.getElementById(\'' + target + "');\n"
        "            var myChart = echarts.init(dom, null, {\n                renderer: 'canvas',\n"
        "                useDirtyRect: false\n                });\n            var app = {};\n\n            var option;\n"
        "        "
    )


ESCAPED_HEAD = (
    '\n\n        <html lang="en" style="height: 100%; text-align: -webkit-center; align-content: center">\n'
    "        <title>Plotvane</title>\n        <head> <meta charset=\"utf-8\"> </head>\n"
    '        <body style="height: 100%; margin: 0">\n        \n        '
)
ESCAPED_TAIL = (
    "\n\n            if (option && typeof option === 'object') {\n                myChart.setOption(option);\n"
    "                }\n\n            window.addEventListener('resize', myChart.resize);\n        <\\/script>\n"
    "        </body>\n        </html>\n    "
)


@pytest.mark.parametrize("port", [None, 8000])
def test_escaped_page_loads_the_scripts_from_the_local_server(port, monkeypatch):
    monkeypatch.setattr(pageskel, "loaded", "untouched")
    args = {} if port is None else {"port": port}
    page = pageskel.escaped_html_template("e", '{"b": 2}', "f();", **args)
    tags = "".join(
        f'\n            <script type="text/javascript" src="http://127.0.0.1:{port or 5001}{r}"><\\/script>'
        for r in ROUTES
    )
    assert page == ESCAPED_HEAD + tags + "\n            " + escaped_start("e") + 'option = {"b": 2};f();' + ESCAPED_TAIL
    assert pageskel.escaped_html_template("e", "{}", "", **args).count("<script") == 5  # every page, not once
    assert pageskel.loaded == "untouched"


def test_escaped_page_of_a_running_servers_port_holds_its_token():
    from veltora.plotvane.render import local_server

    server = local_server.serve(port=0)
    try:
        head = pageskel.get_escaped_html_prefix("e", 1, 2, port=server.port)
        other = pageskel.get_escaped_html_prefix("e", 1, 2, port=server.port + 1)
        colab = pageskel.get_escaped_html_prefix("e", 1, 2, port=server.port, platform="colab")
    finally:
        server.stop()
    start = escaped_start("e").replace("90%; width: 90%", "1; width: 2")
    assert head.endswith(start + f"var callback_token = '{server.token}';\n        ")
    for page in (other, colab, pageskel.get_escaped_html_prefix("e", 1, 2, port=server.port)):  # the last: stopped
        assert page.endswith(start) and server.token not in page


def test_escaped_colab_page_and_style():
    page = pageskel.escaped_html_template("e", "{}", "", css="i{}", platform="colab")
    tags = "".join(f'\n            <script type="text/javascript" src="{u}"><\\/script>' for u in PUBLIC)
    assert page.startswith(ESCAPED_HEAD + tags + "\n            " + escaped_start("e"))
    assert page.endswith(ESCAPED_TAIL + "<style>i{}<\\/style>")
    assert "</script>" not in page and "</style>" not in page
    for closing in ["</title>", "</head>", "</div>", "</body>", "</html>"]:
        assert closing in page
    assert pageskel.get_escaped_html_suffix() == ESCAPED_TAIL
    assert pageskel.get_escaped_html_prefix("e", 1, 2, platform="colab").endswith(
        escaped_start("e").replace("90%; width: 90%", "1; width: 2"))


def test_escaped_page_needs_a_known_platform_and_texts():
    with pytest.raises(ValueError, match='platform must be "jupyter" or "colab"'):
        pageskel.escaped_html_template("e", "{}", "", platform="browser")
    with pytest.raises(TypeError, match="Argument 'option' has incorrect type"):
        pageskel.escaped_html_template("e", {}, "")
    with pytest.raises(TypeError, match="Argument 'css' has incorrect type"):
        pageskel.escaped_html_template("e", "{}", "", css=1)


# ----------------------------------------------------------------------------------------------------
# The shipped scripts, as the pages inline them


def test_shipped_scripts_parse_and_cannot_end_their_element(tmp_path):
    node = shutil.which("node")
    assert node, "node is needed to check the chart scripts"
    paths, texts = pageskel.get_trusted_html_for_vulcanized_js()
    for path, text in zip(paths, texts):
        assert "\n" not in text and "\r" not in text
        assert not re.search(r"(?i)</script", text), path
        one_line = tmp_path / Path(path).name
        one_line.write_text(text, encoding="utf-8")
        check = subprocess.run([node, "--check", str(one_line)], capture_output=True, text=True, timeout=120)
        assert check.returncode == 0, f"{Path(path).name} does not parse once its line breaks are gone:\n{check.stderr}"


def test_local_dat_gui_is_the_0_6_5_build():
    import hashlib

    path = Path(pageskel.get_trusted_html_for_vulcanized_js()[0][2])
    assert hashlib.sha256(path.read_bytes()).hexdigest() == (
        "4b8fd08e85dee083a95347f44a3e631102d358fa17f6e465d68841f758f286ec"
    )


# ----------------------------------------------------------------------------------------------------
# In a browser

MARK = "dom.classList.add('veltora-chart');"
REPORT = "window.__report = {title: myChart.getOption().title[0].text};"
OPTION = {
    "title": {"text": "pages"},
    "xAxis": {"type": "category", "data": ["a", "b", "c"]},
    "yAxis": {"type": "value"},
    "series": [{"type": "bar", "data": [3, 1, 2]}],
}


def test_full_page_draws_in_a_browser(browser, fresh):
    page = pageskel.html_template("c", None, 400, 300, "auto", json.dumps(OPTION), MARK, REPORT)
    # The template's page as it stands, on a page of its own: in a notebook with an AMD loader the display runs
    # it with the loader hidden (tests/plotvane/render/test_display.py).
    probe = browser.run_page(page, scripts=False, requirejs=False)
    assert probe["errors"] == []
    assert probe["painted"] > 500 and (probe["width"], probe["height"]) == (300, 400)  # width, height
    assert probe["report"] == {"title": "pages"}


def test_escaped_page_draws_with_scripts_from_the_local_server(browser):
    from veltora.plotvane.render import local_server

    server = local_server.serve(port=0)
    try:
        page = pageskel.escaped_html_template("e", json.dumps(OPTION), MARK + "window.__report = 'ran';",
                                              port=server.port)
        assert "`" not in page and "${" not in page
        # The escaped page stands in a script string, as it is made to, and is written into a document of its own
        # (no AMD loader there).
        host = "<script>document.write(`" + page + "`);</script>"
        probe = browser.run_page(host, scripts=False, requirejs=False)
    finally:
        server.stop()
    assert probe["errors"] == []
    assert probe["report"] == "ran" and probe["painted"] > 500
