"""Every kind of Python value a setting may be given as, read under the debug allocator.

The values are read in a child interpreter with PYTHONMALLOC=debug, where an
object used after it is freed ends the process instead of passing unseen.
"""

import os
import subprocess
import sys
import textwrap
import unittest

CHILD = textwrap.dedent(r"""
    import array, fractions, gc, os, pathlib, sys, tempfile
    import numpy as np
    import fractallevelset as f

    def gen(*v):
        return (x for x in v)

    small = dict(Nx=6, Ny=6, Nz=6, maxiter=8)
    box = (-1.1, -1.2, -1.3)
    # Each vector as every kind of sequence and iterable, and its items as
    # every kind of number.
    vectors = [list(box), tuple(box), np.array(box), np.array(box, dtype=np.float32), gen(*box),
               array.array("d", box), map(float, box), [np.float64(v) for v in box],
               [fractions.Fraction(v).limit_denominator(100) for v in box]]
    want = f.area(**small, xyz_min=box)
    for v in vectors:
        got = f.area(**small, xyz_min=v)
        assert got == want, (type(v), got, want)
    julia = (0.1, -0.2, 0.0)
    want = f.area(**small, juliac=True, juliacvec=julia)
    for v in [list(julia), np.array(julia), gen(*julia), iter(julia)]:
        assert f.area(**small, juliac=True, juliacvec=v) == want, type(v)
    # Vectors from integer sequences: range and integer arrays.
    want = f.area(**small, xyz_min=(-2, -1, 0), xyz_max=(1, 1, 1))
    for lo, hi in [(range(-2, 1), [1, 1, 1]), (np.arange(-2, 1), np.ones(3, dtype=np.int32))]:
        assert f.area(**small, xyz_min=lo, xyz_max=hi) == want

    # Lists: the study's grids and iteration counts.
    grids = [4, 5, 6]
    for v in [grids, tuple(grids), np.array(grids), np.array(grids, dtype=np.int16), range(4, 7), gen(*grids),
              {4: 0, 5: 0, 6: 0}.keys(), array.array("i", grids), [np.int64(g) for g in grids]]:
        s = f.study(study_grids=v, study_maxiter=range(3, 5), maxiter=4)
        assert sorted(set(int(n) for n in s.points["N"])) == grids, (type(v), s.points)
        assert sorted(set(int(m) for m in s.points["maxiter"])) == [3, 4], s.points
        repr(s)
        gc.collect()
    s = f.study(study_grids=range(8, 10), maxiter=4)
    print(s.points, s.fits)

    # Scalars of every setting kind.
    want = f.area(**small)
    for key, values in [("Nx", [6, np.int64(6), np.int32(6), np.uint8(6), 6.0]),
                        ("threshold", [2, 2.0, np.float32(2.0), np.float64(2.0), fractions.Fraction(2)]),
                        ("juliac", [False, 0, np.False_]),
                        ("pipeline", ["lattice"]),
                        ("slab_layers", [0, np.int64(0)])]:
        for v in values:
            kw = dict(small)
            kw[key] = v
            assert f.area(**kw) == want, (key, v)
    with tempfile.TemporaryDirectory() as d:
        for p in [os.path.join(d, "a.png"), pathlib.Path(d) / "b.png", os.path.join(d, "c.png").encode()]:
            f.mesh(**small, preview=p)
        assert sorted(os.listdir(d)) == ["a.png", "b.png", "c.png"], os.listdir(d)

    # Refusals: one line each, and nothing freed too early on the way.
    class Broken:
        def __iter__(self):
            raise RuntimeError("no items")

    def failing():
        yield 1.0
        raise RuntimeError("second item")

    for key, v, kind in [("xyz_min", [[1, 2, 3]], ValueError), ("xyz_min", {1: 2}, ValueError),
                         ("xyz_min", [1.0, object(), 2.0], ValueError), ("xyz_min", np.array([1.0, 2.0]), ValueError),
                         ("xyz_min", Broken(), RuntimeError), ("xyz_min", failing(), RuntimeError),
                         ("study_grids", [4, 5.5], ValueError), ("study_grids", range(1, 10**9), ValueError),
                         ("Nx", np.array([4, 4]), ValueError), ("Nx", object(), ValueError)]:
        try:
            f.area(**dict(small, **{key: v}))
        except kind as e:
            assert "\n" not in str(e), e
        else:
            raise AssertionError("%s = %r was taken" % (key, v))
        gc.collect()
    print("ok")
""")


class SettingValuesUnderTheDebugAllocator(unittest.TestCase):
    def test_every_kind_of_sequence_and_setting(self):
        env = dict(os.environ, PYTHONMALLOC="debug", PYTHONDEVMODE="1")
        p = subprocess.run([sys.executable, "-X", "faulthandler", "-c", CHILD], capture_output=True, text=True,
                           env=env, check=False, timeout=300)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertEqual(p.stdout.splitlines()[-1], "ok")


if __name__ == "__main__":
    unittest.main()
