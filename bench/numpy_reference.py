#!/usr/bin/python3
"""The short script users compare the program with: the bulb field in numpy
(float32, the trigonometric form) on the corner grid of the box, then VTK's
marching-cubes filter at level 0, written as binary STL.

    /usr/bin/python3 bench/numpy_reference.py N OUT.stl [maxiter]

Box +-1.2, threshold 2, bailout 10. Prints the triangle count and the area.
"""
import sys
import time

import numpy as np
import vtk
from vtk.util import numpy_support


def field(p, maxiter, threshold=np.float32(2.0), bailout=np.float32(10.0)):
    px, py, pz = (a.ravel() for a in p)
    x, y, z = px.copy(), py.copy(), pz.copy()
    idx = np.arange(px.size)
    with np.errstate(all="ignore"):
        for _ in range(maxiter):
            cx, cy, cz = x[idx], y[idx], z[idx]
            r = np.sqrt(cx * cx + cy * cy + cz * cz)
            keep = ~(r > bailout)
            idx, cx, cy, cz, r = idx[keep], cx[keep], cy[keep], cz[keep], r[keep]
            if idx.size == 0:
                break
            th = np.arccos(cy / r) * np.float32(8)
            ph = np.arctan2(cx, cz) * np.float32(8)
            rho = r ** np.float32(8)
            s1 = np.sin(th) * rho
            x[idx] = s1 * np.sin(ph) + px[idx]
            y[idx] = rho * np.cos(th) + py[idx]
            z[idx] = s1 * np.cos(ph) + pz[idx]
        return (np.sqrt(x * x + y * y + z * z) - threshold).reshape(p[0].shape)


def main():
    n = int(sys.argv[1])
    out = sys.argv[2]
    maxiter = int(sys.argv[3]) if len(sys.argv) > 3 else 64
    t0 = time.time()
    ax = np.linspace(-1.2, 1.2, n + 1, dtype=np.float32)
    z, y, x = np.meshgrid(ax, ax, ax, indexing="ij")
    f = field((x, y, z), maxiter).astype(np.float32)
    t1 = time.time()
    img = vtk.vtkImageData()
    img.SetDimensions(n + 1, n + 1, n + 1)
    img.SetOrigin(-1.2, -1.2, -1.2)
    h = 2.4 / n
    img.SetSpacing(h, h, h)
    img.GetPointData().SetScalars(numpy_support.numpy_to_vtk(f.ravel(), deep=1))
    mc = vtk.vtkFlyingEdges3D()
    mc.SetInputData(img)
    mc.SetValue(0, 0.0)
    mc.ComputeNormalsOff()
    mc.Update()
    mass = vtk.vtkMassProperties()
    mass.SetInputConnection(mc.GetOutputPort())
    mass.Update()
    w = vtk.vtkSTLWriter()
    w.SetFileTypeToBinary()
    w.SetFileName(out)
    w.SetInputConnection(mc.GetOutputPort())
    w.Write()
    t2 = time.time()
    print(f"triangles={mc.GetOutput().GetNumberOfCells()} area={mass.GetSurfaceArea():.3f} "
          f"field={t1 - t0:.2f}s mesh+write={t2 - t1:.2f}s")


if __name__ == "__main__":
    main()
