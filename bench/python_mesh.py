"""mesh() of the default bulb at N^3 in this process: faces, vertices, the
arrays' own bytes and the process's peak resident memory.

    PYTHONPATH=build/host/python /usr/bin/python3 bench/python_mesh.py 256
"""

import resource
import sys

import fractallevelset as fls

n = int(sys.argv[1]) if len(sys.argv) > 1 else 125
m = fls.mesh(Nx=n, Ny=n, Nz=n)
arrays = m.vertices.nbytes + m.faces.nbytes
peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print("N %d: %d faces, %d vertices, area %.3f; arrays %.1f MB, peak resident %.1f MB" %
      (n, len(m.faces), len(m.vertices), m.area, arrays / 1e6, peak / 1e6))
