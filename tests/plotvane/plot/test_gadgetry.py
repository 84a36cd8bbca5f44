import html
import re

import numpy as np
import pytest

from veltora.plotvane.plot import gadgetry
from veltora.plotvane.plot.gadgetry import colored_text

PALETTE = [f"#{i:02x}80{255 - i:02x}" for i in range(256)]
SPAN = re.compile(r"<span class='span_color-(\d+)'>(.*?)</span>", re.S)


@pytest.fixture(autouse=True)
def palette(monkeypatch):
    """A 256-colour scale of the test's own: the value 0 falls in bin 128, the default neutral index."""
    monkeypatch.setattr(gadgetry, "DEFAULT_SQUENCIAL_PALETTE", PALETTE)
    return PALETTE


@pytest.fixture
def shown(monkeypatch):
    import IPython.display

    out = []
    monkeypatch.setattr(IPython.display, "display", lambda *objs, **kw: out.extend(objs))
    return out


def body(page):
    assert page.startswith("<style>")
    return page[page.index("</style>") + len("</style>"):]


def marks(page):
    """(colour index, marked text) of every mark, in text order."""
    return [(int(k), html.unescape(t)) for k, t in SPAN.findall(body(page))]


def plain(page):
    """The text the page shows, marks removed."""
    return html.unescape(SPAN.sub(lambda m: m.group(2), body(page)))


def reference_indexes(values, lo=-1, hi=1, n=256):
    return np.digitize(np.asarray(values, dtype=float).ravel(), np.linspace(lo, hi, n)).tolist()


def test_style_sheet_has_one_rule_per_palette_colour(palette, monkeypatch):
    page = colored_text("x", [], np.array([]), silent=True)
    rules = re.findall(r"\n        \.span_color-(\d+) \{\n          background-color: (#\w+) ! important;\n        \}\n        ",
                       page)
    assert rules == [(str(k + 1), c) for k, c in enumerate(palette)]
    assert page == "<style>" + "".join(
        f"\n        .span_color-{k + 1} {{\n          background-color: {c} ! important;\n        }}\n        "
        for k, c in enumerate(palette)) + "</style>x"

    monkeypatch.setattr(gadgetry, "DEFAULT_SQUENCIAL_PALETTE", ["red", "green", "blue"])
    page = colored_text("a b c d e", list("abcde"), np.array([-5, -1, 0, 0.99, 1]), silent=True)
    assert page.count("background-color") == 3
    assert marks(page) == [(0, "a"), (1, "b"), (2, "c"), (2, "d"), (3, "e")]


@pytest.mark.parametrize("lo, hi", [(-1, 1), (0, 10), (1, -1), (-3.5, 2)])
def test_colour_index_is_the_bin_of_the_value(lo, hi):
    rng = np.random.default_rng(7)
    values = np.concatenate([rng.uniform(min(lo, hi) - 1, max(lo, hi) + 1, 40), [lo, hi]]).reshape(6, 7)
    words = [f"w{i}" for i in range(values.size)]
    page = colored_text(" ".join(words), words, values, color_bar_range=[lo, hi], base_color_position=-1,
                        top_n_colored=values.size, silent=True)
    assert marks(page) == list(zip(reference_indexes(values, lo, hi), words))
    # The range's ends: the first and last bin going up, the first bin and the last edge going down.
    assert marks(page)[-2:] == ([(1, "w40"), (256, "w41")] if lo < hi else [(0, "w40"), (255, "w41")])


def test_neutral_value_leaves_its_token_unmarked_but_counted():
    page = colored_text("the cat and the dog", ["the", "the"], np.array([0.0, 0.9]), silent=True)
    assert marks(page) == [(reference_indexes([0.9])[0], "the")]
    assert body(page).startswith("the cat and <span")


def test_kth_entry_marks_kth_occurrence_whole_word_any_case():
    doc = "The Cat sat in the category of cats; the cat, THE end. Café, cafés."
    tokens = ["the", "cat", "the", "cat", "the", "the", "café"]
    values = np.array([0.9, -0.9, 0.5, -0.5, 0.2, -0.2, 0.7])
    page = colored_text(doc, tokens, values, silent=True)
    expected = reference_indexes(values)
    assert marks(page) == [(expected[0], "The"), (expected[1], "Cat"), (expected[2], "the"), (expected[4], "the"),
                           (expected[3], "cat"), (expected[5], "THE"), (expected[6], "Café")]
    assert plain(page) == doc


def reference_kept(values, top_n, base=128):
    inds = reference_indexes(values)
    coloured = [i for i, k in enumerate(inds) if k != base]
    if len(coloured) > top_n:
        coloured = sorted(sorted(coloured, key=lambda i: -abs(inds[i] - base))[:top_n])
    return coloured


@pytest.mark.parametrize(
    "values, top_n, kept",
    [
        ([0.9, -0.8, 0.1, 0.0], 3, [0, 1, 2]),   # as many as allowed: all stay
        ([0.9, -0.8, 0.1, 0.3], 3, [0, 1, 3]),   # one more: the one nearest neutral goes
        ([0.5, -0.5, 0.5, 0.9], 2, [0, 3]),      # equal distances: the earlier stays
        ([0.9, -0.8, 0.1], 0, []),
        ([0.1, 0.2, 0.95, -0.99], 2, [2, 3]),    # the last value has no token but takes a place
    ],
)
def test_at_most_top_n_values_are_marked(values, top_n, kept):
    words = ["a", "b", "c", "d"][: len(values)]
    page = colored_text("a b c d", words[:3], np.array(values), top_n_colored=top_n, silent=True)
    assert [w for _, w in marks(page)] == [words[i] for i in kept if i < 3]
    assert kept == [i for i in reference_kept(values, top_n)]


def test_limit_holds_on_random_values():
    rng = np.random.default_rng(3)
    for _ in range(20):
        values = rng.choice(np.linspace(-1, 1, 9), size=30)
        top_n = int(rng.integers(0, 12))
        words = [f"t{i}" for i in range(30)]
        page = colored_text(" ".join(words), words, values, top_n_colored=top_n, silent=True)
        assert [w for _, w in marks(page)] == [words[i] for i in reference_kept(values, top_n)]
        assert len(marks(page)) <= top_n


@pytest.mark.parametrize(
    "doc, tokens, marked",
    [
        ("I write c++ and C++; not c or c+.", ["c++", "c++"], ["c++", "C++"]),
        ("a.b is not axb nor a-b", ["a.b"], ["a.b"]),
        ("f (x) and (x)", ["(x)", "(x)"], ["(x)", "(x)"]),
        ("a|b or a or b", ["a|b"], ["a|b"]),
        (r"\d or 7", [r"\d"], [r"\d"]),
        ("x <b> bold</b> & fish &amp; chips", ["<b>", "&", "&amp;"], ["<b>", "&", "&amp;"]),
        ("a<b and a<b", ["a<b", "a<b"], ["a<b", "a<b"]),
        ("a span has class 1 in span_color", ["a", "span", "class", "1", "span_color"],
         ["a", "span", "class", "1", "span_color"]),
        ("new york and york", ["new york", "york", "york"], ["new york", "york"]),
    ],
)
def test_tokens_are_literal_text_and_the_page_is_escaped(doc, tokens, marked):
    page = colored_text(doc, tokens, np.full(len(tokens), 0.9), silent=True)
    assert [w for _, w in marks(page)] == marked
    assert plain(page) == doc
    assert "<b>" not in body(page) and re.sub(r"&(amp|lt|gt);", "", SPAN.sub("", body(page))).count("&") == 0


def test_empty_tokens_give_the_escaped_text():
    assert body(colored_text("plain words", [], np.array([1.0]), silent=True)) == "plain words"
    assert body(colored_text("<i>it</i> & more", [], np.zeros(0), silent=True)) == "&lt;i&gt;it&lt;/i&gt; &amp; more"


def test_nan_has_no_colour():
    page = colored_text("a b", ["a", "b"], np.array([np.nan, 0.9]), silent=True)
    assert [w for _, w in marks(page)] == ["b"]


def test_shown_unless_silent(shown):
    args = ("one two", ["two"], np.array([[0.8]]))
    quiet = colored_text(*args, silent=True)
    assert shown == []
    loud = colored_text(*args)
    assert loud == quiet
    (h,) = shown
    assert type(h).__name__ == "HTML" and h.data == loud


@pytest.mark.parametrize(
    "args, error, message",
    [
        (("a b", ["a"], [0.5]), TypeError, "color_value must be an array"),
        (("a b", ["a", "b"], np.array([0.5])), IndexError, "too few for the tokens"),
        (("a b a", ["a", "a", "a"], np.ones(3)), IndexError, "given 3 times but occurs 2 times"),
        (("a b", ["a"], np.ones(1), [-1, 1], 128, -1), ValueError, "must not be negative"),
        (("a b", ["a"], np.ones(1), [-1, 1], 128, 2.5), TypeError, "integer"),
        (("a b", [["a"]], np.ones(1)), TypeError, "unhashable"),
        ((b"a b", ["a"], np.ones(1)), TypeError, "Argument 'doc' has incorrect type"),
    ],
)
def test_bad_input_fails_and_shows_nothing(args, error, message, shown):
    with pytest.raises(error, match=message):
        colored_text(*args)
    assert shown == []


def test_token_that_never_occurs_changes_nothing():
    page = colored_text("a b", ["zz", "a", 3], np.array([0.9, 0.9, 0.9]), silent=True)
    assert marks(page) == [(reference_indexes([0.9])[0], "a")]
