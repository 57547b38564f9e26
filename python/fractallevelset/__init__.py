"""The power-8 bulb's zero level set meshed by marching tetrahedra, as numpy arrays.

Every call takes the deck keys as keyword arguments (keys() lists them, with
their kinds, defaults, ranges and meanings), read and checked as the program
reads a deck: vectors as 3-sequences, lists as sequences, of any kind. A bad key
or value raises ValueError with the program's one line, less its "error: ".
"""

from . import _native, _settings
from ._native import Mesh, Study, __version__, keys, write

Mesh.__module__ = Study.__module__ = __name__

mesh = _settings.wrap(_native.mesh, Mesh, _settings.SUMMARIES["mesh"][1])
area = _settings.wrap(_native.area, float, _settings.SUMMARIES["area"][1])
study = _settings.wrap(_native.study, Study, _settings.SUMMARIES["study"][1])

__all__ = ["Mesh", "Study", "__version__", "area", "keys", "mesh", "study", "write"]
