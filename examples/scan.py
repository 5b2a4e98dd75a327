#!/usr/bin/env python3
"""Scans the quadrupole gradient of the example ring and prints its tunes and largest betas.

From the build tree, with Debian's interpreter:
    PYTHONPATH=build/python /usr/bin/python3 examples/scan.py
or with the module installed by pip into a venv (see docs/guide/python.md):
    venv/bin/python examples/scan.py
"""
import pathlib

import numpy

import kelta

ring = kelta.Lattice.read(pathlib.Path(__file__).with_name("ring.opt"), ring=True)
print("G[kG/cm]\tQx\tQy\tmax BetaX[cm]\tmax BetaY[cm]")
for gradient in numpy.linspace(0.14, 0.26, 7):
    ring.vars["$G"] = gradient  # both quadrupole families follow $G
    try:
        closed = ring.close()
    except kelta.CloseError as error:
        print(f"{gradient:.3f}\t{error.message}")
        continue
    f = ring.functions(step=5.0)
    print(f"{gradient:.3f}\t{closed.tune_x:.4f}\t{closed.tune_y:.4f}\t{f.betx.max():.1f}\t{f.bety.max():.1f}")
