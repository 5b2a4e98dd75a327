"""kelta.compare: an optics against a reference optics (beta-beat, dispersion and phase differences)."""
import os

from . import _kelta
from ._table import Table


def _optics(value):
    """The columns and the summary (None: from the phases) of a Lattice, a table or a file."""
    from ._lattice import Lattice

    if isinstance(value, Lattice):
        columns = value._core.optics()
        return columns, columns.pop("summary")
    if isinstance(value, (str, os.PathLike)):
        with open(os.fspath(value), encoding="utf-8") as f:
            text = f.read()
        if _kelta.is_lattice_text(text):
            raise TypeError(f"{os.fspath(value)!r} is a lattice: read it with kelta.Lattice.read and pass the Lattice")
        columns = _kelta.read_optics(text)
        return columns, columns.pop("summary")
    if isinstance(value, dict):
        return value, None
    raise TypeError(f"an optics is a kelta.Lattice, a table of columns or a file name, not {type(value).__name__}")


def compare(reference, current):
    """The optics of current against reference at equal s, as kelta-cli compare computes it.

    Each may be a kelta.Lattice (its functions at every element exit, with tunes, chromaticities
    and momentum compaction), a table of columns such as Lattice.functions() (s, betx, bety and
    optionally alfx, alfy, mux, muy, dx, dpx, dy, dpy, name; in cm and turns), or the name of a
    reference file, a measured optics or a MAD-X TFS table. When the two have different rows the
    current functions are interpolated at the reference's s (header value "interpolated").

    Returns a kelta.Table with the columns name, s, beat_x, beat_y ((beta - beta_ref)/beta_ref),
    ddx, ddy (D - D_ref, cm), dmux, dmuy (mu - mu_ref, turns), betx, bety, betx_ref, bety_ref, and
    in its header the summary of both (qx_ref, qx, chromaticity_x_ref, ..., momentum_compaction)
    and max_beat_x, rms_beat_x, ... (NaN where a table does not say).
    """
    a, summary_a = _optics(reference)
    b, summary_b = _optics(current)
    result = _kelta.compare(a, summary_a, b, summary_b)
    header = result.pop("header")
    units = result.pop("units")
    return Table(result, units, header, title="compare")
