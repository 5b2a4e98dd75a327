"""Kelta's lattice analysis and linear optics in Python.

    import kelta
    ring = kelta.Lattice.read("examples/ring.opt", ring=True)
    print(ring.close().tune_x)
    f = ring.functions()          # a kelta.Table of numpy columns, units in f.units
    f.to_pandas()                 # with pandas installed
    kelta.compare(reference, ring).rms_beat_x   # the beta-beat against a reference optics

Units are the program's: cm, kG, MeV, phases in turns. Failures raise kelta.Error or one of its
kinds: ArgumentError (also a ValueError), MissingBlockError, CloseError and AnalysisError (with
the line and column of the lattice text).
"""

from ._compare import compare
from ._errors import AnalysisError, ArgumentError, CloseError, Error, MissingBlockError
from ._kelta import __version__
from ._lattice import Lattice, Variables
from ._table import Table

__all__ = ["AnalysisError", "ArgumentError", "CloseError", "Error", "compare", "Lattice", "MissingBlockError", "Table",
           "Variables", "__version__"]
