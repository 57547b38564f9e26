"""The settings table as Python: one keyword parameter per deck key, with its
default and its meaning, for the calls' signatures, their help and the stub."""

import inspect
import os
from typing import Callable, Literal, Optional, Sequence, Union

from . import _native

# Set by each call itself, so no parameter of it.
CALLS_OWN = ("operatingmode",)

Progress = Optional[Callable[[int, int], object]]
PathValue = Union[str, bytes, os.PathLike]


def _numbers(text, kind):
    return tuple(kind(t) for t in text.replace("(", " ").replace(")", " ").replace(",", " ").split())


def default_of(row):
    """The table's default as the Python value that means it; None where the
    default is not a value of the key (a format from the output's name, the
    study's maxiter from maxiter, no picture)."""
    kind, text = row["kind"], row["default"]
    if kind == "vector":
        return _numbers(text, float)
    if kind == "integer":
        return int(text)
    if kind == "real":
        return float(text)
    if kind == "boolean":
        return text in ("1", "true")
    if kind == "choice":
        return text if text in row["range"] else None
    if kind == "list":
        try:
            return _numbers(text, int)
        except ValueError:
            return None
    return None if text == "none" else text


def annotation_of(row):
    """(the annotation, its text in the stub) of a row."""
    kind = row["kind"]
    if kind == "vector":
        ann, text = Sequence[float], "Sequence[float]"
    elif kind == "integer":
        ann, text = int, "int"
    elif kind == "real":
        ann, text = float, "float"
    elif kind == "boolean":
        ann, text = bool, "bool"
    elif kind == "choice":
        words = tuple(row["range"])
        ann, text = Literal[words], "Literal[%s]" % ", ".join(repr(w) for w in words)
    elif kind == "list":
        ann, text = Sequence[int], "Sequence[int]"
    else:
        ann, text = PathValue, "Union[str, bytes, os.PathLike[str]]"
    if default_of(row) is None:
        ann, text = Optional[ann], "Optional[%s]" % text
    return ann, text


def rows():
    """The table's rows a call takes, in the table's order."""
    return [r for r in _native.keys() if r["key"] not in CALLS_OWN]


def parameters():
    """The keyword parameters of mesh(), area() and study(): every key, then progress."""
    out = []
    for r in rows():
        ann, _ = annotation_of(r)
        out.append(inspect.Parameter(r["key"], inspect.Parameter.KEYWORD_ONLY, default=default_of(r), annotation=ann))
    out.append(inspect.Parameter("progress", inspect.Parameter.KEYWORD_ONLY, default=None, annotation=Progress))
    return out


def settings_doc():
    """One line per key: its meaning and its default."""
    lines = []
    for r in rows():
        lines.append("    %s: %s (default %s)" % (r["key"], r["meaning"], r["default"]))
    lines.append("    progress: callable(done, total), called as slabs finish (default None)")
    return "\n".join(lines)


def wrap(native, returns, summary):
    """native(**settings) with the table's signature and help. A None for a key
    whose default is None means the default, so the key is left out."""
    params = parameters()
    unset = frozenset(p.name for p in params if p.default is None)

    def call(**settings):
        given = {k: v for k, v in settings.items() if not (v is None and k in unset)}
        return native(**given)

    call.__name__ = call.__qualname__ = native.__name__
    call.__module__ = "fractallevelset"
    call.__doc__ = "%s\n\nSettings, the deck keys, read and checked as the program reads a deck:\n%s\n" % (
        summary, settings_doc())
    call.__signature__ = inspect.Signature(params, return_annotation=returns)
    return call


SUMMARIES = {
    "mesh": ("Mesh", "The welded mesh of mode 1 (the program's PLY), its area and the area of what is kept."),
    "area": ("float", "The area alone (mode 2), no mesh."),
    "study": ("Study", "The area at every study_grids x study_maxiter (mode 3), and the fitted slopes."),
}


def stub():
    """The package's __init__.pyi, from the table."""
    head = [
        "# The package's types, generated from the settings table (fractallevelset._settings).",
        "import os",
        "from typing import Any, Callable, Dict, List, Literal, Optional, Sequence, Union",
        "",
        "import numpy as np",
        "import numpy.typing as npt",
        "",
        "__version__: str",
        "",
        "class Mesh:",
        "    vertices: npt.NDArray[np.float32]",
        "    faces: npt.NDArray[np.int32]",
        "    area: float",
        "    area_kept: float",
        "    counts: Dict[str, int]",
        "    def __init__(",
        "        self,",
        "        vertices: npt.ArrayLike,",
        "        faces: npt.ArrayLike,",
        "        area: float,",
        "        area_kept: Optional[float] = None,",
        "        counts: Optional[Dict[str, int]] = None,",
        "    ) -> None: ...",
        "",
        "class Study:",
        "    points: npt.NDArray[Any]",
        "    fits: List[Dict[str, Any]]",
        "    def __init__(self, points: npt.ArrayLike, fits: Optional[List[Dict[str, Any]]] = None) -> None: ...",
        "",
    ]
    params = []
    for r in rows():
        _, text = annotation_of(r)
        params.append("    %s: %s = %r," % (r["key"], text, default_of(r)))
    params.append("    progress: Optional[Callable[[int, int], object]] = None,")
    body = []
    for name, (returns, summary) in SUMMARIES.items():
        body += ["def %s(" % name, "    *,"] + params + [") -> %s:" % returns, '    """%s"""' % summary, ""]
    body += [
        "def keys() -> List[Dict[str, Any]]: ...",
        "def write(",
        "    mesh_or_settings: Union[Mesh, Dict[str, Any]],",
        "    path: Union[str, bytes, os.PathLike[str]],",
        "    format: Optional[str] = None,",
        "    progress: Optional[Callable[[int, int], object]] = None,",
        ") -> Dict[str, Any]: ...",
    ]
    return "\n".join(head + body) + "\n"


def write_stub(path):
    """Writes the stub to path (the build calls it after importing the package)."""
    with open(path, "w", encoding="utf-8") as f:
        f.write(stub())
