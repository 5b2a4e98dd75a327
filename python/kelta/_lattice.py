"""kelta.Lattice: the program's lattice analysis and optics for a script."""
import collections.abc
import math
import operator
import os
import re
import subprocess
import tempfile
import types

import numpy

from . import _kelta
from ._errors import ArgumentError, Error
from ._table import Table

_TRACK_UNITS = {"emittance_x_norm": "cm", "emittance_y_norm": "cm", "x_max": "cm", "y_max": "cm", "rms_dp": "",
                "intensity": "", "s": "cm", "turn": ""}
# Names of earlier versions: the emittances of the records are the normalised ones.
_TRACK_ALIASES = {"emittance_x": "emittance_x_norm", "emittance_y": "emittance_y_norm"}
PARTICLE_COLUMNS = ("x [cm]", "x' [rad]", "y [cm]", "y' [rad]", "s [cm]", "dP/P")

_INCLUDE = re.compile(r"^(#include|#INCLUDE)([ \t]+)(.*)$")
_SEED_LIMIT = 2 ** 32


def _text_argument(value, what):
    if not isinstance(value, str):
        raise TypeError(f"{what} must be a str, not {type(value).__name__}")
    return value


def _step(step, positive=False):
    step = float(step)
    if not math.isfinite(step) or step < 0 or (positive and step == 0):
        raise ArgumentError(f"step must be a {'positive' if positive else 'non-negative'} finite number of cm, "
                            f"not {step!r}", "Argument")
    return step


def _count(value, what, minimum):
    value = operator.index(value)
    if value < minimum:
        raise ArgumentError(f"{what} must be at least {minimum}, not {value}", "Argument")
    return value


def _table(columns, header=None, title=""):
    """A table of the columns the compiled part made, with their units beside them."""
    units = columns.pop("units")
    return Table(columns, units, header, title=title)


def _plot_program():
    try:
        from ._build import plot_program
    except ImportError:  # a package copied without the build's record
        plot_program = ""
    return os.environ.get("KELTA_CLI_PLOT") or plot_program


def _absolute_includes(text, directory):
    """The text with the files of its include directives named by absolute paths, so that it
    reads the same from another folder."""
    lines = []
    for line in text.split("\n"):
        m = _INCLUDE.match(line)
        if m:
            word = m.group(3).strip()
            name = word[1:word.index('"', 1)] if word.startswith('"') and '"' in word[1:] else word.split()[0] if word else ""
            if name and not os.path.isabs(name):
                line = f'{m.group(1)}{m.group(2)}"{os.path.join(directory, name)}"'
        lines.append(line)
    return "\n".join(lines)


class Variables(collections.abc.Mapping):
    """The variables assigned in the lattice's math header ("$G=0.2"), by their exact names with
    the "$": numbers as float, text variables as str. Assigning ``lattice.vars["$G"] = 0.22``
    is ``lattice.set("$G", "", 0.22)``."""

    __slots__ = ("_lattice",)

    def __init__(self, lattice):
        self._lattice = lattice

    def _items(self):
        return dict(self._lattice._core.variables())

    def __getitem__(self, name):
        items = self._items()
        if name not in items:
            raise KeyError(f"No variable {name} in the math header (names are exact, with their $)")
        return items[name]

    def __setitem__(self, name, value):
        self._lattice.set(name, "", value)

    def __iter__(self):
        return iter(self._items())

    def __len__(self):
        return len(self._items())

    def __repr__(self):
        return f"Variables({self._items()!r})"


class Lattice:
    """A lattice analysed as the program analyses it, with its optics as numpy tables.

    Made by Lattice.read(path), Lattice.from_text(text) or Lattice.from_madx(path). Lengths are
    in cm, fields in kG, energies in MeV, phases in turns. Calls release the Python lock while
    they compute; one lattice computes one call at a time. A lattice pickles and copies with its
    text, folder, name and modes.
    """

    __slots__ = ("_core", "_name")

    def __init__(self):
        raise TypeError("make a Lattice with Lattice.read, Lattice.from_text or Lattice.from_madx")

    @classmethod
    def _wrap(cls, core, name):
        lattice = object.__new__(cls)
        lattice._core = core
        lattice._name = name
        return lattice

    @classmethod
    def read(cls, path, ring=False):
        """Reads a lattice file (.opt, "#INCLUDE" blocks expanded) and analyses it; ring: close it
        as a ring instead of a transfer line."""
        path = os.path.abspath(os.fspath(path))
        name = os.path.splitext(os.path.basename(path))[0]
        return cls._wrap(_kelta._Lattice.read(path, bool(ring)), name)

    @classmethod
    def from_text(cls, text, ring=False, directory="", name="lattice"):
        """Analyses a lattice text; directory holds its "#include" files (empty: the current
        folder); name titles its plots."""
        text = _text_argument(text, "text")
        directory = os.fspath(directory)
        return cls._wrap(_kelta._Lattice.from_text(text, bool(ring), directory), _text_argument(name, "name"))

    @classmethod
    def from_madx(cls, path, sequence=None):
        """Converts a MAD-X deck as File|Import|from MAD-X Sequence does (sequence: the SEQUENCE or
        LINE, None: the one the deck USEs) and analyses it, as a ring when the deck's TWISS gives
        no start values. Nothing is written to disk."""
        path = os.fspath(path)
        sequence = "" if sequence is None else _text_argument(sequence, "sequence")
        name = os.path.splitext(os.path.basename(path))[0]
        return cls._wrap(_kelta._Lattice.from_madx(path, sequence), name)

    @staticmethod
    def _restore(source, directory, ring, excited_orbit, name):
        core = _kelta._Lattice.from_text(source, ring, directory)
        if excited_orbit:
            core.excited_orbit = True
        return Lattice._wrap(core, name)

    def __reduce__(self):
        core = self._core
        return (Lattice._restore, (core.source, core.directory, core.ring, core.excited_orbit, self._name))

    def __repr__(self):
        kind = "ring" if self.ring else "line"
        return (f"<kelta.Lattice {self._name!r}: {kind}, {self.positions} positions, "
                f"{self.length:.6g} cm, {self.energy:.6g} MeV>")

    @property
    def name(self):
        """The lattice's name (its file's name without the ending), the title of its plots."""
        return self._name

    @property
    def text(self):
        """The text as Save writes it after Analyze Lattice (variables replaced)."""
        return self._core.text

    @property
    def source(self):
        """The text as it stands, variable references in place."""
        return self._core.source

    @property
    def directory(self):
        """The folder of the lattice's include files ("" for the current folder)."""
        return self._core.directory

    @property
    def messages(self):
        """(caption, text) of every message of the last call, such as the coupling warning."""
        return self._core.messages

    @property
    def ring(self):
        """True for a ring, False for a transfer line; set it to analyse the lattice the other way."""
        return self._core.ring

    @ring.setter
    def ring(self, value):
        self._core.ring = bool(value)

    @property
    def excited_orbit(self):
        """True: the lattice is rebuilt around the closed orbit (ring) or the TrajParamBlock (line)."""
        return self._core.excited_orbit

    @excited_orbit.setter
    def excited_orbit(self, value):
        self._core.excited_orbit = bool(value)

    @property
    def positions(self):
        """The number of positions of the beam line."""
        return self._core.positions

    @property
    def periods(self):
        """The number of periods of the lattice."""
        return self._core.periods

    @property
    def length(self):
        """The length of the beam line [cm]."""
        return self._core.length

    @property
    def energy(self):
        """The kinetic energy [MeV]."""
        return self._core.energy

    @property
    def vars(self):
        """The math header's variables as a mapping (see Variables)."""
        return Variables(self)

    def set(self, name, parameter, value, *, replace_reference=False):
        """Sets a parameter of an element ("o1", "L", 35) or a math-header variable ("$G", "", 0.2),
        names exact, and analyses again; a value written as a "$" expression is replaced by the
        number only with replace_reference=True. What the lattice cannot take leaves it as it was."""
        name = _text_argument(name, "name")
        parameter = _text_argument(parameter, "parameter")
        try:
            value = float(value)
        except (TypeError, ValueError):
            raise ArgumentError(f"The value of {name} must be a number, not {value!r}", "Set") from None
        self._core.set(name, parameter, value, bool(replace_reference))

    def close(self):
        """The periodic solution of one period, as Close Lattice computes it: betx, alfx, bety,
        alfy, dx, dpx, dy, dpy [cm], fractional tunes of a period qx, qy, the ring's tunes tune_x,
        tune_y, periods, momentum_compaction and length [cm]."""
        return types.SimpleNamespace(**self._core.close())

    def functions(self, step=0.0):
        """The lattice functions at START and the exit of every element, or of every piece of at
        most step cm (0: whole elements), as View|Functions computes them."""
        step = _step(step)
        return _table(self._core.functions(step), {"step": step}, title="functions")

    def matrix(self, first, last):
        """The 6x6 transfer matrix of the elements first ... last (numbers from 1)."""
        return self._core.matrix(operator.index(first), operator.index(last))

    def integrals(self, step=2.0):
        """The radiation integrals and ring parameters of Integrals (energy loss in keV, lengths
        in cm, emittances in cm rad)."""
        return types.SimpleNamespace(**self._core.integrals(_step(step, positive=True)))

    def trajectory(self, step=0.0, iterations=None, accuracy=None, linear_closure=False):
        """The trajectory from the TrajParamBlock, or the closed orbit of a ring, at START and every
        element exit (or piece of at most step cm); iterations, accuracy and linear_closure change
        the ring's orbit closure for this call."""
        step = _step(step)
        if iterations is not None:
            iterations = _count(iterations, "iterations", 1)
        if accuracy is not None:
            accuracy = float(accuracy)
            if not (math.isfinite(accuracy) and accuracy > 0):
                raise ArgumentError(f"accuracy must be a positive number, not {accuracy!r}", "Argument")
        columns = self._core.trajectory(step, iterations, accuracy, bool(linear_closure))
        return _table(columns, {"step": step}, title="trajectory")

    def fit(self):
        """Runs Fitting|Betas on the lattice's BetaFitBlock; the fitted strengths go into the
        lattice. reached: Q < 1 was reached; lines: the fit's printout."""
        reached, lines = self._core.fit()
        return types.SimpleNamespace(reached=reached, lines=lines)

    def track(self, particles=500, turns=1, output_element=0, fast=False, rmin=0.0, rmax=6.0, seed=None):
        """Tracks particles through the lattice: a beam of that many particles matched to the 4D
        functions at the lattice start (drawn between the normal radii rmin and rmax, the
        longitudinal values from the SpaceChargeBlock), or the particles given as an N x 6 array
        (x [cm], x' [rad], y [cm], y' [rad], s [cm], dP/P). seed: the random generator's state
        first (0 ... 2**32-1), so a run repeats; None: go on from where it stands.

        Returns a Table of the beam records (one at the start and one per position for one turn,
        or one per turn): normalised emittances, largest amplitudes [cm], rms dP/P, intensity and
        s [cm] (one turn) or the turn number (many turns); its header holds initial and final (N x 6 arrays) and status (N x 3: loss code 0
        alive, 1 beyond 1000 cm, 2 at an aperture; position; turn)."""
        given = None
        if isinstance(particles, (int, numpy.integer)) and not isinstance(particles, bool):
            count = _count(particles, "particles", 1)
        else:
            given = numpy.array(particles, dtype=numpy.float64)
            if given.ndim != 2 or given.shape[1] != 6 or given.shape[0] < 1:
                raise ArgumentError(f"particles must be a count or an N x 6 array, not of shape {given.shape}",
                                    "Argument")
            if not numpy.all(numpy.isfinite(given)):
                raise ArgumentError("particles must be finite numbers", "Argument")
            count = given.shape[0]
        turns = _count(turns, "turns", 1)
        output_element = _count(output_element, "output_element", 0)
        rmin, rmax = float(rmin), float(rmax)
        if not (0 <= rmin < rmax and math.isfinite(rmax)):
            raise ArgumentError(f"rmin and rmax must satisfy 0 <= rmin < rmax, not {rmin!r}, {rmax!r}", "Argument")
        if seed is not None:
            seed = operator.index(seed)
            if not 0 <= seed < _SEED_LIMIT:
                raise ArgumentError(f"seed must be within 0 ... 2**32-1, not {seed}", "Argument")
        columns = self._core.track(count, turns, output_element, bool(fast), rmin, rmax, seed, given)
        header = {"initial": columns.pop("initial"), "final": columns.pop("final"), "status": columns.pop("status"),
                  "particles": count, "turns": turns}
        return Table(columns, _TRACK_UNITS, header, _TRACK_ALIASES, title="tracking")

    def functions4d(self):
        """The coupled (4D) lattice functions of View 4D|Functions 4D at START and every element
        exit: the two modes' betas, alphas and phases, U, dispersions, the accumulated tunes and
        -M56 (m56). A line starts from its 4D_BetaBlock, a ring from its periodic solution."""
        return _table(self._core.functions4d(), title="functions4d")

    def cw_functions(self):
        """The 4D functions with the beam's own space charge (SpaceCharge|CW Functions): the
        columns of functions4d() with the beam sizes ax, ay [cm] and the x-y correlation alpha_xy
        instead of m56."""
        return _table(self._core.cw_functions(), title="cw_functions")

    def _report(self, command, element=0):
        return self._core._report(command, element)

    def plot(self, kind, path, width=1000, height=700, fit=False, xlim=None, ylim=None, ylim2=None):
        """Writes the plot kind (betas, sizes, phases, trajectory, betas4d, ..., cw-phases,
        tune-diagram) to path (.png, .svg or .pdf by its ending) as kelta-cli plot draws it,
        titled by the lattice's name. Nothing is written beside the lattice.

        The drawing runs in kelta-cli-plot, started with an argument vector, so that the module
        itself never loads Qt."""
        kind = _text_argument(kind, "kind")
        path = os.path.abspath(os.fspath(path))
        width, height = _count(width, "width", 1), _count(height, "height", 1)
        program = _plot_program()
        if not program or not os.path.exists(program):
            raise Error("kelta-cli-plot was not built: plots need the Qt rendering layer", "Plot Error")
        directory = self.directory or os.getcwd()
        # The text as Save writes it ("#INCLUDE" blocks folded back), its include files named from
        # anywhere, in a folder of its own under the lattice's name.
        text = _absolute_includes(self._core.saved_source, os.path.abspath(directory))
        with tempfile.TemporaryDirectory(prefix="kelta-plot-") as folder:
            # Named from its folder: the picture's title is the lattice's name, not a temporary path.
            lattice = (self._name or "lattice") + ".opt"
            with open(os.path.join(folder, lattice), "w", encoding="utf-8") as f:
                f.write(text)
            args = [program, "plot", kind, lattice, "-o", path, "--width", str(width), "--height", str(height)]
            if self.ring:
                args.append("--ring")
            if self.excited_orbit:
                args.append("--excited-orbit")
            if fit:
                args.append("--fit")
            for option, value in (("--xlim", xlim), ("--ylim", ylim), ("--ylim2", ylim2)):
                if value is not None:
                    low, high = (float(v) for v in value)
                    args.append(f"{option}={low!r},{high!r}")  # a leading minus is no option
            result = subprocess.run(args, capture_output=True, text=True, check=False, cwd=folder)
        if result.returncode != 0:
            message = result.stderr.strip()
            caption, _, rest = message.partition(": ")
            if rest and "\n" not in caption:
                raise Error(rest, caption)
            raise Error(message or "The plot failed", "Plot Error")

    def plot_betas(self, ax=None):
        """Draws the Betas window's curves (betas on the left axis, dispersions on the right, in
        metres, in the window's colours) with matplotlib on ax (None: a new figure's) and returns
        (ax, right axis). Needs matplotlib."""
        try:
            import matplotlib.pyplot as pyplot
        except ImportError as error:
            raise ImportError("plot_betas needs matplotlib (Debian's python3-matplotlib)") from error
        s, curves = self._core.betas_plot()
        style, labels = _kelta._betas_style()
        if ax is None:
            _, ax = pyplot.subplots()
        right = ax.twinx()
        for (label, axis, colour), y in zip(style, curves):
            (ax if axis == 0 else right).plot(numpy.asarray(s, dtype=numpy.float64), numpy.asarray(y, dtype=numpy.float64),
                                              color=tuple(c / 255 for c in colour), label=label)
        ax.set_xlabel("s [m]")
        ax.set_ylabel(labels[0])
        right.set_ylabel(labels[1])
        ax.set_title(self._name)
        return ax, right
