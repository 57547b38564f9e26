"""The module against the program: the same meshes, areas, refusals and bytes."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

import numpy as np

import fractallevelset as fls

PROGRAM = os.environ.get("QORCU_PROGRAM", "fractallevelset")

# Small decks that cover the field's forms, slab heights and the box.
DECKS = [
    dict(Nx=16, Ny=16, Nz=16),
    dict(Nx=20, Ny=18, Nz=22, slab_layers=3, maxiter=8),
    dict(Nx=24, Ny=24, Nz=24, field="polynomial", power=5, xyz_min=(-1.1, -1.3, -1.2)),
    dict(Nx=12, Ny=14, Nz=16, maxiter=0, juliac=True, juliacvec=(0.1, 0.2, -0.1)),
    dict(Nx=28, Ny=28, Nz=28, slab_layers=5, components="largest"),
    dict(Nx=28, Ny=28, Nz=28, min_component=40),
    dict(Nx=32, Ny=30, Nz=34, components="outer", cap=True, simplify=5000),
]


def deck_text(value):
    """A Python value as a -s option's text."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (list, tuple)):
        return "(" + ", ".join(str(v) for v in value) + ")"
    return str(value)


def run_program(settings, output, extra=()):
    """Runs the program on settings; returns (exit status, stdout, stderr)."""
    args = [PROGRAM]
    for key, value in settings.items():
        args += ["-s", "%s=%s" % (key, deck_text(value))]
    args += list(extra) + ["-o", output]
    p = subprocess.run(args, capture_output=True, text=True, check=False)
    return p.returncode, p.stdout, p.stderr


def read_ply(path):
    """Vertices (float32 V x 3) and faces (int32 F x 3) of a binary PLY."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    header = data[:end].decode()
    nv = int(re.search(r"element vertex (\d+)", header).group(1))
    nf = int(re.search(r"element face (\d+)", header).group(1))
    vertices = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3)
    face_type = np.dtype([("n", "u1"), ("v", "<i4", 3)])
    faces = np.frombuffer(data, dtype=face_type, count=nf, offset=end + 12 * nv)
    assert (faces["n"] == 3).all()
    assert end + 12 * nv + 13 * nf == len(data)
    return vertices, faces["v"]


def printed_area(stdout):
    return re.search(r"^area=([0-9.]+),", stdout, re.M).group(1)


def leftovers(directory):
    return [n for n in os.listdir(directory) if n.startswith(".fractallevelset-")]


class ModuleAgainstProgram(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_mesh_is_the_programs_ply_and_printed_area(self):
        for deck in DECKS:
            with self.subTest(deck=deck):
                rc, out, err = run_program(deck, self.path("p.ply"))
                self.assertEqual(rc, 0, err)
                vertices, faces = read_ply(self.path("p.ply"))
                m = fls.mesh(**deck)
                self.assertEqual(m.vertices.dtype, np.float32)
                self.assertEqual(m.faces.dtype, np.int32)
                self.assertEqual(m.vertices.shape, vertices.shape)
                self.assertEqual(m.faces.shape, faces.shape)
                self.assertTrue(np.array_equal(m.vertices, vertices))
                self.assertTrue(np.array_equal(m.faces, faces))
                self.assertEqual("%1.3f" % np.float32(m.area), printed_area(out))
                line = "%d triangles written, %d vertices, %d dropped (%d degenerate, %d duplicate, %d not finite)" % (
                    m.counts["written"], m.counts["vertices"], m.counts["dropped"], m.counts["degenerate"],
                    m.counts["duplicate"], m.counts["not_finite"])
                self.assertIn(line, out)
                self.assertIn("components: %d (kept %d, dropped %d with %d triangles)" % (
                    m.counts["components"], m.counts["components_kept"], m.counts["components_dropped"],
                    m.counts["components_dropped_triangles"]), out)
                self.assertEqual(m.counts["written"], len(m.faces))
                self.assertEqual(m.counts["vertices"], len(m.vertices))
                # The area of what is kept: the faces' own sum when components were dropped
                # (of the full mesh's faces: a simplified mesh has fewer).
                if m.counts["components_dropped"] > 0:
                    v = m.vertices.astype(np.float64)[m.faces]
                    faces_area = 0.5 * np.linalg.norm(np.cross(v[:, 1] - v[:, 0], v[:, 2] - v[:, 0]), axis=1).sum()
                    if "simplify" not in deck:
                        self.assertAlmostEqual(m.area_kept, faces_area, delta=1e-9 * faces_area)
                    self.assertLess(m.area_kept, m.area)
                    self.assertIn("\narea kept=%1.3f\n" % m.area_kept, out)
                else:
                    self.assertEqual(m.area_kept, m.area)
                    self.assertNotIn("area kept", out)

    def test_nonfinite_triangles_are_dropped_and_counted_as_the_program_does(self):
        # The trigonometric field is NaN at the origin, a lattice point of this grid.
        deck = dict(Nx=10, Ny=10, Nz=10, xyz_min=(-1, -1, -1), xyz_max=(1, 1, 1))
        rc, out, err = run_program(deck, self.path("p.ply"))
        self.assertEqual(rc, 0, err)
        m = fls.mesh(**deck)
        vertices, faces = read_ply(self.path("p.ply"))
        self.assertTrue(np.array_equal(m.faces, faces))
        self.assertTrue(np.isfinite(m.vertices).all())
        self.assertIn("%d not finite" % m.counts["not_finite"], out)
        self.assertEqual(m.counts["nan_samples"], 1)
        self.assertIn("NaN samples: %d (the field is not a number there; classified as 0)\n" % m.counts["nan_samples"],
                      out)

    def test_area_is_mesh_area(self):
        for deck in DECKS[:3]:
            with self.subTest(deck=deck):
                self.assertEqual(fls.area(**deck), fls.mesh(**deck).area)

    def test_keys_are_the_programs_table(self):
        help_text = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, check=True).stdout
        table = []
        for line in help_text.split("deck keys (default: meaning):\n")[1].split("\n\n")[0].splitlines():
            if line.startswith("    "):  # the meaning goes on: no line is wider than 100 columns
                table[-1] += " " + line.strip()
            else:
                table.append(line)
        keys = fls.keys()
        self.assertEqual(len(keys), len(table))
        # Columns as wide as the longest key and default: every meaning starts in one column.
        key_width = max(len(row["key"]) for row in keys)
        default_width = max(len(row["default"]) for row in keys)
        for row, line in zip(keys, table):
            self.assertEqual(line, "  %-*s %-*s %s" % (key_width, row["key"], default_width, row["default"],
                                                        row["meaning"]))
        by_key = {row["key"]: row for row in keys}
        self.assertEqual(by_key["Nx"]["kind"], "integer")
        self.assertEqual(by_key["Nx"]["range"][0], 1)
        self.assertEqual(by_key["xyz_min"]["kind"], "vector")
        self.assertEqual(by_key["format"]["range"], ("stl", "binary-stl", "ply", "ascii-ply", "obj", "3mf"))
        self.assertEqual(by_key["study_grids"]["kind"], "list")

    def test_bad_settings_raise_value_error_with_the_programs_line(self):
        cases = [
            ("Nx", "12abc", "12abc"),
            ("Nx", 16.7, "16.7"),
            ("Ny", 0, "0"),
            ("xyz_min", (1, 2), "(1, 2)"),
            ("xyz_max", (-2, 0, 0), "(-2, 0, 0)"),
            ("xyz_min", (float("nan"), 0, 0), "(nan, 0, 0)"),
            ("power", 40, "40"),
            ("field", "cubic", "cubic"),
            ("juliac", "maybe", "maybe"),
            ("juliac", 2, "2"),
            ("cap", 0.5, "0.5"),
            ("study_grids", [16, 0], "16,0"),
            ("workers", -1, "-1"),
        ]
        for key, value, text in cases:
            with self.subTest(key=key, value=value):
                rc, out, err = run_program({"Nx": 8, "Ny": 8, "Nz": 8, key: text}, self.path("x.ply"))
                self.assertEqual(rc, 2)
                line = err.strip().splitlines()[-1]
                self.assertTrue(line.startswith("error: "), line)
                for call in (fls.mesh, fls.area):
                    settings = {"Nx": 8, "Ny": 8, "Nz": 8, key: value}
                    with self.assertRaises(ValueError) as caught:
                        call(**settings)
                    self.assertEqual(str(caught.exception), line[len("error: "):])
        self.assertFalse(os.path.exists(self.path("x.ply")))

    def test_refusals_of_the_module_name_the_key(self):
        for settings, words in [
            (dict(Nz_=8), "unknown key 'Nz_' (did you mean 'Nz'?)"),
            (dict(frob=8), 'unknown key "frob" (keys are case-sensitive'),
            (dict(operatingmode=2), "operatingmode"),
            (dict(pipeline="direct"), "pipeline = direct"),
            (dict(Nx={}), "Nx = {}"),
        ]:
            with self.subTest(settings=settings):
                with self.assertRaises(ValueError) as caught:
                    fls.mesh(**settings)
                self.assertIn(words, str(caught.exception))
                self.assertEqual(len(str(caught.exception).splitlines()), 1)

    def test_exceptions_and_warnings_say_their_kind_once(self):
        # The class names the kind: the text is the program's line without its "error: ".
        refusals = [
            (ValueError, lambda: fls.mesh(Nx=-3), "Nx = -3 is below 1; Nx takes: cubes along x, 1 or more"),
            (ValueError, lambda: fls.mesh(Nx={}), "Nx = {} is not a number, a word or a sequence of numbers"),
            (ValueError, lambda: fls.area(nx=4), "unknown key 'nx' (did you mean 'Nx'?)"),
            (RuntimeError, lambda: fls.write(dict(Nx=4, Ny=4, Nz=4, maxiter=2), "/dev/full"),
             "cannot write /dev/full: No space left on device"),
        ]
        for cls, call, text in refusals:
            with self.subTest(text=text):
                with self.assertRaises(cls) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)
        script = "import fractallevelset as f\nf.mesh(Nx=-3)\n"
        p = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=False)
        self.assertEqual(p.stderr.strip().splitlines()[-1],
                         "ValueError: Nx = -3 is below 1; Nx takes: cubes along x, 1 or more")
        # A crowded box: the program's warning line as a RuntimeWarning, said once.
        crowded = dict(xyz_min=(1000, -1, -1), xyz_max=(1001, 1, 1), Nx=1024, Ny=2, Nz=2, maxiter=0,
                       threshold=1000.5)
        with self.assertWarns(RuntimeWarning) as warned:
            fls.mesh(**crowded)
        self.assertTrue(str(warned.warning).startswith("the box lies too far from the origin for its grid: "),
                        str(warned.warning))

    def test_two_threads_at_once_give_the_serial_results(self):
        decks = [DECKS[1], DECKS[2]]
        serial = [fls.mesh(**d) for d in decks]
        results = [None, None]
        errors = []

        def run(i):
            try:
                results[i] = fls.mesh(**decks[i])
            except Exception as e:  # noqa: BLE001 - reported by the test
                errors.append(e)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        for got, want in zip(results, serial):
            self.assertTrue(np.array_equal(got.vertices, want.vertices))
            self.assertTrue(np.array_equal(got.faces, want.faces))
            self.assertEqual(got.area, want.area)
            self.assertEqual(got.counts, want.counts)

    def test_write_gives_the_programs_bytes(self):
        for deck in (DECKS[1], DECKS[4]):
            self.write_gives_the_programs_bytes(deck)

    def write_gives_the_programs_bytes(self, deck):
        m = fls.mesh(**deck)
        for fmt, name in [("ply", "a.ply"), ("binary-stl", "a.stl"), ("ascii-ply", "a.ply"), ("stl", "a.stl")]:
            with self.subTest(deck=deck, format=fmt):
                want = self.path("program-" + name)
                rc, _, err = run_program(dict(deck, format=fmt), want)
                self.assertEqual(rc, 0, err)
                with open(want, "rb") as f:
                    expected = f.read()
                got = self.path("settings-" + name)
                fls.write(deck, got, format=fmt)
                with open(got, "rb") as f:
                    self.assertEqual(f.read(), expected)
                if fmt != "stl":
                    got = self.path("mesh-" + name)
                    counts = fls.write(m, got, format=fmt)
                    with open(got, "rb") as f:
                        self.assertEqual(f.read(), expected)
                    self.assertEqual(counts["written"] + counts["dropped"], len(m.faces))
        self.assertEqual(leftovers(self.dir), [])

    def test_write_welds_a_mesh_again_as_the_program_does(self):
        # The program's mesh with its vertices shuffled, a face repeated (turned) and one naming
        # a vertex twice: welded in face order it is the program's mesh again (binary STL: its
        # file; PLY: its faces in order, the vertices numbered by first use, not by slot).
        deck = DECKS[0]
        m = fls.mesh(**deck)
        order = np.random.default_rng(5).permutation(len(m.vertices))
        new_id = np.empty_like(order)
        new_id[order] = np.arange(len(order))
        faces = new_id[m.faces]
        faces = np.vstack([faces, np.roll(faces[3:4], 1, axis=1), [[faces[0, 0], faces[0, 0], faces[0, 1]]]])
        shuffled = type("M", (), {"vertices": m.vertices[order], "faces": faces})()
        for fmt in ("ply", "binary-stl"):
            with self.subTest(format=fmt):
                want = self.path("program." + fmt)
                rc, _, err = run_program(dict(deck, format=fmt), want)
                self.assertEqual(rc, 0, err)
                counts = fls.write(shuffled, self.path("again." + fmt), format=fmt)
                if fmt == "ply":
                    wv, wf = read_ply(want)
                    gv, gf = read_ply(self.path("again." + fmt))
                    self.assertTrue(np.array_equal(wv[wf], gv[gf]))
                    self.assertEqual(len(wv), len(gv))
                else:
                    with open(want, "rb") as a, open(self.path("again." + fmt), "rb") as b:
                        self.assertEqual(a.read(), b.read())
                self.assertEqual((counts["duplicate"], counts["degenerate"] >= 1), (1, True))

    def test_write_by_the_paths_name_and_refusals_keep_the_file(self):
        m = fls.mesh(**DECKS[0])
        target = self.path("keep.stl")
        with open(target, "wb") as f:
            f.write(b"old")
        with self.assertRaises(ValueError):
            fls.write(m, target)  # ASCII STL holds the triangles as meshed
        with self.assertRaises(ValueError):
            fls.write(dict(Nx="x"), target)
        with self.assertRaises(ValueError):
            fls.write(type("M", (), {"vertices": m.vertices, "faces": m.faces + len(m.vertices)})(), target,
                      format="ply")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")
        fls.write(m, self.path("by-name.ply"))
        vertices, faces = read_ply(self.path("by-name.ply"))
        self.assertTrue(np.array_equal(faces, m.faces))
        self.assertEqual(leftovers(self.dir), [])

    def test_write_refuses_the_settings_the_program_refuses_for_the_format(self):
        # The settings against the output's format: the program's exit 2 and line, and no file.
        cases = [
            (dict(size=80), "z.stl"),
            (dict(up="z"), "z.stl"),
            (dict(normals=1), "n.stl"),
            (dict(normals=1), "n.3mf"),
            (dict(simplify=100), "s.stl"),
            (dict(), "x.foo"),
        ]
        for extra, output in cases:
            with self.subTest(extra=extra, output=output):
                settings = dict(Nx=16, Ny=16, Nz=16, **extra)
                rc, _, err = run_program(settings, self.path(output))
                self.assertEqual(rc, 2, err)
                line = err.strip().splitlines()[-1]
                with self.assertRaises(ValueError) as caught:
                    fls.write(settings, self.path(output))
                self.assertEqual(str(caught.exception), line[len("error: "):])
                self.assertFalse(os.path.exists(self.path(output)))
                self.assertEqual(leftovers(self.dir), [])

    def test_write_refuses_what_the_program_refuses_and_keeps_the_file(self):
        # Outputs that are one file, through names, links and linked directories: the
        # program's line, before any work, and the old file kept.
        os.mkdir(self.path("real"))
        os.symlink("real", self.path("alias"))
        with open(self.path("c.ply"), "wb") as f:
            f.write(b"old")
        os.symlink("c.ply", self.path("link.png"))
        os.link(self.path("c.ply"), self.path("hard.png"))
        cases = [
            ("c.ply", "c.ply"),
            ("link.png", "c.ply"),
            ("hard.png", "c.ply"),
            ("alias/new.png", "real/new.png"),
            ("real/../alias/new.png", "real/new.png"),
        ]
        for preview, output in cases:
            with self.subTest(preview=preview, output=output):
                settings = dict(Nx=8, Ny=8, Nz=8, preview=self.path(preview))
                rc, _, err = run_program(settings, self.path(output))
                self.assertEqual(rc, 2, err)
                line = err.strip().splitlines()[-1]
                self.assertTrue(line.startswith("error: the preview "), line)
                with self.assertRaises(ValueError) as caught:
                    fls.write(settings, self.path(output))
                self.assertEqual(str(caught.exception), line[len("error: "):])
                with open(self.path("c.ply"), "rb") as f:
                    self.assertEqual(f.read(), b"old")
                self.assertFalse(os.path.exists(self.path("real/new.png")))
                self.assertEqual(leftovers(self.dir), [])

    def test_write_keeps_the_old_mesh_when_its_picture_fails(self):
        target = self.path("keep.ply")
        with open(target, "wb") as f:
            f.write(b"old")
        with self.assertRaises(RuntimeError) as caught:
            fls.write(dict(Nx=6, Ny=6, Nz=6, maxiter=8, preview_size=16, preview="/dev/full"), target)
        self.assertEqual(str(caught.exception), "cannot write /dev/full: No space left on device")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(leftovers(self.dir), [])

    def test_a_value_keeps_its_comment_marks(self):
        # "#" and "//" are no comments in a keyword's value: the picture has the name given.
        os.mkdir(self.path("sub"))
        with open(self.path("run"), "wb") as f:
            f.write(b"old")
        for name, written in [("run#2.png", "run#2.png"), ("sub//p.png", "sub/p.png")]:
            with self.subTest(name=name):
                fls.area(Nx=6, Ny=6, Nz=6, maxiter=8, preview_size=16, preview=self.path(name))
                with open(self.path(written), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        with open(self.path("run"), "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_write_of_a_mesh_counts_its_components(self):
        m = fls.mesh(**DECKS[1])
        self.assertGreater(m.counts["components"], 1)
        counts = fls.write(m, self.path("m.ply"))
        for key in ("components", "components_kept", "components_dropped", "components_dropped_triangles"):
            self.assertEqual(counts[key], m.counts[key], key)
        # A mesh that is not the welder's own is labelled as it is written too.
        turned = type("M", (), {"vertices": m.vertices, "faces": m.faces[::-1].copy()})()
        self.assertEqual(fls.write(turned, self.path("t.ply"))["components"], m.counts["components"])

    def test_a_mesh_made_from_its_fields_writes_the_same_bytes(self):
        m = fls.mesh(**DECKS[1])
        made = fls.Mesh(m.vertices.tolist(), m.faces.astype(np.int64), m.area)
        self.assertEqual(made.faces.dtype, np.int32)
        self.assertEqual(made.vertices.dtype, np.float32)
        self.assertEqual((made.area, made.area_kept, made.counts), (m.area, m.area, {}))
        fls.write(m, self.path("a.ply"))
        fls.write(made, self.path("b.ply"))
        with open(self.path("a.ply"), "rb") as a, open(self.path("b.ply"), "rb") as b:
            self.assertTrue(a.read() == b.read())
        s = fls.study(study_grids=[4, 5], maxiter=2)
        for points in (s.points, s.points.tolist()):
            self.assertTrue((fls.Study(points, s.fits).points == s.points).all())
        refusals = [
            (lambda: fls.Mesh(m.vertices, m.faces[:, :2], 1.0), "the mesh's arrays are not vertices x 3 and faces x 3"),
            (lambda: fls.Mesh(m.vertices, m.faces + len(m.vertices), 1.0),
             "the mesh's faces name a vertex it does not have: %d" % (m.faces[0, 0] + len(m.vertices))),
            (lambda: fls.Mesh(m.vertices, -m.faces - 1, 1.0),
             "the mesh's faces name a vertex it does not have: %d" % (-m.faces[0, 0] - 1)),
            (lambda: fls.Mesh(m.vertices, m.faces.astype(float), 1.0), "the mesh's faces are not an array of vertex ids"),
            (lambda: fls.Study([1, 2]), "the study's points are not rows of maxiter, N, area and msec"),
        ]
        for call, text in refusals:
            with self.subTest(text=text):
                with self.assertRaises(ValueError) as caught:
                    call()
                self.assertEqual(str(caught.exception), text)

    def test_write_refuses_arrays_of_the_wrong_shape(self):
        m = fls.mesh(**DECKS[0])
        line = "the mesh's arrays are not vertices x 3 and faces x 3"
        for vertices, faces in [
            (m.vertices, m.faces[:, :2].copy()),
            (m.vertices, np.hstack([m.faces, m.faces[:, :1]])),
            (m.vertices, m.faces.ravel().copy()),
            (m.vertices[:, :2].copy(), m.faces),
        ]:
            with self.subTest(vertices=vertices.shape, faces=faces.shape):
                wrong = type("M", (), {"vertices": vertices, "faces": faces})()
                with self.assertRaises(ValueError) as caught:
                    fls.write(wrong, self.path("w.ply"))
                self.assertEqual(str(caught.exception), line)
                self.assertFalse(os.path.exists(self.path("w.ply")))

    def test_files_of_write_open_in_vtk_and_numpy_stl(self):
        import stl
        import vtk

        m = fls.mesh(**DECKS[0])
        fls.write(m, self.path("bulb.ply"))
        reader = vtk.vtkPLYReader()
        reader.SetFileName(self.path("bulb.ply"))
        reader.Update()
        self.assertEqual(reader.GetOutput().GetNumberOfPoints(), len(m.vertices))
        self.assertEqual(reader.GetOutput().GetNumberOfPolys(), len(m.faces))
        counts = fls.write(m, self.path("bulb.stl"), format="binary-stl")
        facets = stl.mesh.Mesh.from_file(self.path("bulb.stl"))
        self.assertEqual(len(facets.vectors), counts["written"])
        self.assertTrue(np.array_equal(facets.vectors[0], m.vertices[m.faces[0]]))

    def test_study_is_the_programs_table(self):
        settings = dict(study_grids=[8, 12, 16], study_maxiter=[4, 8])
        rc, out, err = run_program(settings, self.path("study"), ["-s", "operatingmode=3"])
        self.assertEqual(rc, 0, err)
        s = fls.study(**settings)
        self.assertEqual(list(s.points["maxiter"]), [4, 4, 4, 8, 8, 8])
        self.assertEqual(list(s.points["N"]), [8, 12, 16, 8, 12, 16])
        rows = re.findall(r"^ +(\d+) +(\d+) +([0-9.]+) ", out, re.M)
        self.assertEqual([(int(a), int(b), c) for a, b, c in rows],
                         [(int(p["maxiter"]), int(p["N"]), "%.6f" % p["area"]) for p in s.points])
        for fit in s.fits:
            self.assertIn("maxiter %d: slope %.4f, dimension %.4f (3 grids)" % (fit["maxiter"], fit["slope"],
                                                                               fit["dimension"]), out)
        self.assertEqual(s.points["area"][0], fls.area(Nx=8, Ny=8, Nz=8, maxiter=4))

    def test_progress_is_told_every_slab(self):
        calls = []
        fls.mesh(Nx=8, Ny=8, Nz=16, slab_layers=4, progress=lambda done, total: calls.append((done, total)))
        self.assertEqual(calls[-1], (4, 4))
        self.assertEqual([d for d, _ in calls], sorted(set(d for d, _ in calls)))
        self.assertTrue(all(t == 4 for _, t in calls))

    def test_an_exception_in_progress_stops_the_run_and_leaves_nothing(self):
        target = self.path("out.ply")

        def fail(done, total):
            raise ZeroDivisionError("stop here")

        with self.assertRaises(ZeroDivisionError):
            fls.write(dict(Nx=16, Ny=16, Nz=16, slab_layers=2), target, progress=fail)
        self.assertEqual(os.listdir(self.dir), [])

    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "AddressSanitizer's own allocator ends the process at the data limit")
    def test_allocation_failure_raises_memory_error_and_the_module_goes_on(self):
        # In a child whose data limit leaves room for about half of the 256^3 bulb's arrays (the
        # estimate before work sees the machine's memory and the address space limit, not this one).
        child = textwrap.dedent("""
            import resource, fractallevelset as fls
            fls.area(Nx=8, Ny=8, Nz=8)  # the worker pool is started
            data = [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmData:")][0]
            resource.setrlimit(resource.RLIMIT_DATA, (data + 150 * 2**20, resource.RLIM_INFINITY))
            try:
                fls.mesh(Nx=256, Ny=256, Nz=256)
                print("no error")
            except MemoryError as e:
                print("MemoryError:", e)
            print(len(fls.mesh(Nx=16, Ny=16, Nz=16).faces))
        """)
        p = subprocess.run([sys.executable, "-c", child], capture_output=True, text=True, check=False)
        self.assertEqual(p.returncode, 0, p.stderr)
        lines = p.stdout.splitlines()
        self.assertRegex(lines[0], r"^MemoryError: .*(memory|allocate)")
        self.assertEqual(lines[1], str(len(fls.mesh(Nx=16, Ny=16, Nz=16).faces)))

    def test_a_grid_no_machine_holds_is_refused_before_work(self):
        huge = dict(Nx=16000, Ny=16000, Nz=16000)
        with self.assertRaises(MemoryError) as caught:
            fls.mesh(**huge)
        self.assertRegex(str(caught.exception), r"^Nx, Ny, Nz = 16000, 16000, 16000 .* of memory")
        # A file written slab by slab needs a slab's memory (a few GiB here) and
        # terabytes of disk: whichever the machine lacks refuses it.
        with self.assertRaises((MemoryError, RuntimeError)) as caught:
            fls.write(huge, self.path("huge.ply"))
        self.assertRegex(str(caught.exception),
                         r"^(Nx, Ny, Nz = 16000, 16000, 16000 .* of memory"
                         r"|cannot write .*huge\.ply \(ply\): it needs about .* free)")
        self.assertEqual(os.listdir(self.dir), [])

    def test_ctrl_c_stops_a_long_call_and_leaves_nothing(self):
        target = self.path("out.ply")
        with open(target, "wb") as f:
            f.write(b"old")
        started = []

        def on_progress(done, total):
            # Once the run is under way, a Ctrl-C from another thread, as a terminal sends it.
            if not started:
                started.append(done)
                threading.Timer(0.02, os.kill, (os.getpid(), signal.SIGINT)).start()

        with self.assertRaises(KeyboardInterrupt):
            # 128 slabs on two workers: the run outlasts the timer by far even on a
            # busy machine, so the Ctrl-C lands while the call is still running.
            fls.write(dict(Nx=128, Ny=128, Nz=128, slab_layers=1, workers=2), target, progress=on_progress)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(leftovers(self.dir), [])


if __name__ == "__main__":
    unittest.main()
