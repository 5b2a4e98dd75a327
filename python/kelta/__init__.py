"""Kelta's lattice analysis and linear optics in Python.

    import kelta
    ring = kelta.Lattice.read("examples/ring.opt", ring=True)
    print(ring.close().tune_x)
    f = ring.functions()          # dict of numpy arrays, units in f["units"]

Units are the program's: cm, kG, MeV, phases in turns. Failures raise kelta.Error with the
program's message, its caption and the line of the lattice text it points at (0: none).
"""

import os
import subprocess
import tempfile


class Error(Exception):
    """A failure as the program reports it."""

    def __init__(self, message, caption="", line=0):
        super().__init__(f"{caption}: {message}" if caption else message)
        self.message = message
        self.caption = caption
        self.line = line


from ._kelta import Lattice  # noqa: E402  (Error must exist before failures are raised)

try:
    from ._build import plot_program as _built_plot_program
except ImportError:  # pragma: no cover - a package copied without the build's record
    _built_plot_program = ""


def _plot_program():
    return os.environ.get("KELTA_CLI_PLOT") or _built_plot_program


def _plot(self, kind, path, width=1000, height=700, fit=False, xlim=None, ylim=None, ylim2=None):
    """Writes the plot KIND (betas, sizes, phases, trajectory, betas4d, ..., cw-phases,
    tune-diagram) to PATH (.png, .svg or .pdf) as kelta-cli plot draws it.

    The drawing runs in kelta-cli-plot, started with an argument vector, so that the module
    itself never loads Qt. The lattice text is handed over in a temporary file beside the
    lattice's own (include files are found there), or in a temporary directory.
    """
    program = _plot_program()
    if not program or not os.path.exists(program):
        raise Error("kelta-cli-plot was not built: plots need the Qt rendering layer", "Plot Error")
    directory = self.directory or None
    text = self._saved_source  # "#INCLUDE" blocks folded back, as Save writes them
    try:
        handle = tempfile.NamedTemporaryFile("w", suffix=".opt", prefix=".kelta-plot-", dir=directory,
                                             delete=False)
    except OSError:
        handle = tempfile.NamedTemporaryFile("w", suffix=".opt", prefix="kelta-plot-", delete=False)
    try:
        with handle:
            handle.write(text)
        args = [program, "plot", kind, handle.name, "-o", os.fspath(path),
                "--width", str(width), "--height", str(height)]
        if self.ring:
            args.append("--ring")
        if self.excited_orbit:
            args.append("--excited-orbit")
        if fit:
            args.append("--fit")
        for option, value in (("--xlim", xlim), ("--ylim", ylim), ("--ylim2", ylim2)):
            if value is not None:
                args.append(f"{option}={value[0]!r},{value[1]!r}")  # a leading minus is no option
        result = subprocess.run(args, capture_output=True, text=True, check=False)
    finally:
        os.unlink(handle.name)
    if result.returncode != 0:
        message = result.stderr.strip()
        caption, _, rest = message.partition(": ")
        if rest and "\n" not in caption:
            raise Error(rest, caption)
        raise Error(message or "The plot failed", "Plot Error")


Lattice.plot = _plot

__all__ = ["Error", "Lattice"]
