"""The power-8 bulb's zero level set meshed by marching tetrahedra, as numpy arrays.

Every call takes the deck keys as keyword arguments (keys() lists them, with
their kinds, defaults, ranges and meanings), read and checked as the program
reads a deck: vectors as 3-sequences, lists as sequences, of any kind. A bad key
or value raises ValueError with the program's one line, less its "error: ".
"""

import inspect as _inspect
import os as _os
from typing import Any as _Any, Callable as _Callable, Dict as _Dict, List as _List, Optional as _Optional
from typing import Union as _Union

from . import _native, _settings
from ._native import Mesh, Study, __version__

Mesh.__module__ = Study.__module__ = __name__

mesh = _settings.wrap(_native.mesh, Mesh, _settings.SUMMARIES["mesh"][1])
area = _settings.wrap(_native.area, float, _settings.SUMMARIES["area"][1])
study = _settings.wrap(_native.study, Study, _settings.SUMMARIES["study"][1])


def keys() -> _List[_Dict[str, _Any]]:
    """The settings table: one dict per key (key, kind, default, range, meaning)."""
    return _native.keys()


def write(
    mesh_or_settings: _Union[Mesh, _Dict[str, _Any]],
    path: _Union[str, bytes, _os.PathLike],
    format: _Optional[str] = None,
    progress: _Optional[_Callable[[int, int], object]] = None,
) -> _Dict[str, _Any]:
    """The file the program writes, of a Mesh as it is or of the run a dict of
    settings makes, replaced only when complete; format as the format key (by
    default by the path's name). Returns the counts."""
    return _native.write(mesh_or_settings, path, format, progress)


def _fields(*fields):
    """A constructor's signature: (name, annotation, default or _inspect.Parameter.empty) each."""
    kind = _inspect.Parameter.POSITIONAL_OR_KEYWORD
    return _inspect.Signature([_inspect.Parameter(n, kind, default=d, annotation=a) for n, a, d in fields])


_required = _inspect.Parameter.empty
_arrays = "numpy.typing.ArrayLike"
Mesh.__signature__ = _fields(
    ("vertices", _arrays, _required),
    ("faces", _arrays, _required),
    ("area", float, _required),
    ("area_kept", _Optional[float], None),
    ("counts", _Optional[_Dict[str, int]], None),
)
Study.__signature__ = _fields(("points", _arrays, _required), ("fits", _Optional[_List[_Dict[str, _Any]]], None))

__all__ = ["Mesh", "Study", "__version__", "area", "keys", "mesh", "study", "write"]
