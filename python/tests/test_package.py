"""The package explains itself: its version, the calls' signatures, help and stub from the settings table."""

import ast
import inspect
import os
import pydoc
import subprocess
import unittest

import fractallevelset as fls
from fractallevelset import _settings

PROGRAM = os.environ.get("QORCU_PROGRAM", "fractallevelset")
CALLS = {"mesh": fls.mesh, "area": fls.area, "study": fls.study}


def table_keys():
    """The keys a call takes: every row of the table but the one each call sets."""
    return [r["key"] for r in fls.keys() if r["key"] != "operatingmode"]


class Package(unittest.TestCase):
    def test_version_is_the_programs(self):
        p = subprocess.run([PROGRAM, "-V"], capture_output=True, text=True, check=True)
        self.assertEqual(p.stdout, "fractallevelset %s\n" % fls.__version__)
        try:
            from importlib.metadata import PackageNotFoundError, version
        except ImportError:
            return
        try:
            self.assertEqual(version("fractallevelset"), fls.__version__)
        except PackageNotFoundError:
            pass  # the build tree's package, not an installed one

    def test_every_key_is_a_keyword_parameter_with_its_meaning(self):
        rows = {r["key"]: r for r in fls.keys()}
        for name, call in CALLS.items():
            with self.subTest(call=name):
                params = inspect.signature(call).parameters
                self.assertEqual(list(params), table_keys() + ["progress"])
                for p in params.values():
                    self.assertEqual(p.kind, inspect.Parameter.KEYWORD_ONLY, p.name)
                doc = pydoc.render_doc(call, renderer=pydoc.plaintext)
                self.assertIn(name + "(*, xyz_min", doc)
                for key in table_keys():
                    self.assertIn("%s: %s (default %s)" % (key, rows[key]["meaning"], rows[key]["default"]), doc)

    def test_every_call_and_class_has_a_signature(self):
        cases = {
            "keys": [],
            "write": ["mesh_or_settings", "path", "format", "progress"],
            "Mesh": ["vertices", "faces", "area", "area_kept", "counts"],
            "Study": ["points", "fits"],
        }
        for name, params in cases.items():
            with self.subTest(name=name):
                self.assertEqual(list(inspect.signature(getattr(fls, name)).parameters), params)
        for name in fls.__all__:
            if callable(getattr(fls, name)):
                inspect.signature(getattr(fls, name))  # raises where there is none

    def test_the_signatures_defaults_are_the_tables(self):
        # Every key given at its shown default is the run with none given.
        params = inspect.signature(fls.area).parameters
        everything = {k: p.default for k, p in params.items() if k != "progress"}
        small = dict(Nx=10, Ny=9, Nz=8)
        self.assertEqual(fls.area(**dict(everything, **small)), fls.area(**small))
        rows = {r["key"]: r for r in fls.keys()}
        for key in ("Nx", "maxiter", "threshold", "bailout", "power", "workers", "preview_size"):
            self.assertEqual(params[key].default, float(rows[key]["default"]), key)
        self.assertEqual(params["juliac"].default, False)
        self.assertEqual(params["xyz_min"].default, (-1.2, -1.2, -1.2))

    def test_the_stub_names_what_the_signatures_do(self):
        folder = os.path.dirname(fls.__file__)
        self.assertTrue(os.path.exists(os.path.join(folder, "py.typed")))
        with open(os.path.join(folder, "__init__.pyi"), encoding="utf-8") as f:
            text = f.read()
        # Written from the table this module exports, not left from another build.
        self.assertEqual(text, _settings.stub())
        tree = ast.parse(text)
        defs = {d.name: d for d in tree.body if isinstance(d, ast.FunctionDef)}
        self.assertEqual(set(defs), {"mesh", "area", "study", "keys", "write"})
        classes = {c.name: c for c in tree.body if isinstance(c, ast.ClassDef)}
        self.assertEqual(set(classes), {"Mesh", "Study"})
        for name, call in CALLS.items():
            with self.subTest(call=name):
                args = defs[name].args
                self.assertEqual([a.arg for a in args.kwonlyargs], table_keys() + ["progress"])
                self.assertEqual(args.args, [])
                params = inspect.signature(call).parameters
                for a, d in zip(args.kwonlyargs, args.kw_defaults):
                    self.assertEqual(ast.literal_eval(d), params[a.arg].default, a.arg)
        for cls, obj in (("Mesh", fls.mesh(Nx=6, Ny=6, Nz=6)), ("Study", fls.study(study_grids=[4, 5], maxiter=2))):
            for field in classes[cls].body:
                if isinstance(field, ast.AnnAssign):
                    self.assertTrue(hasattr(obj, field.target.id), "%s.%s" % (cls, field.target.id))
        # The stub's other calls and the classes' constructors take what their signatures say.
        inits = {c: next(d for d in classes[c].body if isinstance(d, ast.FunctionDef)) for c in classes}
        for name, node in [("keys", defs["keys"]), ("write", defs["write"]), ("Mesh", inits["Mesh"]),
                           ("Study", inits["Study"])]:
            with self.subTest(call=name):
                params = inspect.signature(getattr(fls, name)).parameters
                args = [a.arg for a in node.args.args if a.arg != "self"]
                self.assertEqual(args, list(params))
                defaults = [ast.literal_eval(d) for d in node.args.defaults]
                shown = [p.default for p in params.values() if p.default is not inspect.Parameter.empty]
                self.assertEqual(defaults, shown)

    def test_none_is_the_default_of_a_key_whose_default_is_no_value(self):
        small = dict(Nx=8, Ny=8, Nz=8)
        self.assertEqual(fls.area(**small, format=None, preview=None, study_maxiter=None), fls.area(**small))
        with self.assertRaises(ValueError) as caught:
            fls.area(**dict(small, Ny=None))
        self.assertIn("Ny = none", str(caught.exception))

    def test_calls_take_keywords_only_and_name_a_close_key(self):
        with self.assertRaises(TypeError):
            fls.mesh(16)
        for key, close in (("nx", "Nx"), ("maxitre", "maxiter"), ("Xyz_min", "xyz_min")):
            with self.subTest(key=key):
                with self.assertRaises(ValueError) as caught:
                    fls.area(**{key: 4})
                self.assertEqual(str(caught.exception), "unknown key '%s' (did you mean '%s'?)" % (key, close))

    def test_reprs_say_what_they_hold(self):
        m = fls.mesh(Nx=8, Ny=8, Nz=8)
        self.assertEqual(repr(m), "<Mesh %d vertices, %d faces, area %r>" % (len(m.vertices), len(m.faces), m.area))
        s = fls.study(study_grids=[4, 5], study_maxiter=[2, 3])
        self.assertEqual(repr(s), "<Study 4 points, dimension by maxiter {2: %r, 3: %r}>" % (
            s.fits[0]["dimension"], s.fits[1]["dimension"]))


if __name__ == "__main__":
    unittest.main()
