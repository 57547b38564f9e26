"""Reads a binary PLY the program wrote into numpy arrays (vertices float32
V x 3, faces int32 F x 3): the way from the program to numpy that mesh()
replaces.

    build/host/bin/fractallevelset -q -s Nx=256 -s Ny=256 -s Nz=256 -o bulb.ply
    /usr/bin/python3 bench/ply_to_numpy.py bulb.ply
"""

import re
import sys

import numpy as np

with open(sys.argv[1], "rb") as f:
    data = f.read()
end = data.index(b"end_header\n") + len(b"end_header\n")
header = data[:end].decode()
nv = int(re.search(r"element vertex (\d+)", header).group(1))
nf = int(re.search(r"element face (\d+)", header).group(1))
vertices = np.frombuffer(data, dtype="<f4", count=3 * nv, offset=end).reshape(nv, 3).copy()
face_type = np.dtype([("n", "u1"), ("v", "<i4", 3)])
faces = np.ascontiguousarray(np.frombuffer(data, dtype=face_type, count=nf, offset=end + 12 * nv)["v"])
print("%d faces, %d vertices" % (len(faces), len(vertices)))
