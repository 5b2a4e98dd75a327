"""The module as a package for scripts: names, tables, errors, threads, pickling, particles, plots."""
import ast
import copy
import inspect
import math
import os
import pathlib
import pickle
import re
import threading
import time

import numpy
import pytest

import kelta

ROOT = pathlib.Path(__file__).resolve().parents[2]

HEADER = """Kelta
Energy[MeV]=200  Mass[MeV]=0.511006
Emittance: ex[cm]=1e-5  ey[cm]=1e-7  DP/P=1e-4
Initial: BetaX[cm]=100 \tBetaY[cm]=100
         AlfaX=0 \tAlfaY=0
         DispersX[cm]=0 \tDispersY[cm]=0
         Dsp_PrimeX=0     DspPrimeY=0
         X=0\tY=0\tZ=0\tS=0
         tetaX=0     tetaY=0
begin lattice. Number of periods=1
QF O QD O
end lattice
begin list
O L[cm]=100.
QF L[cm]=10 G[kG/cm]=$Kf Tilt[deg]=0
QD L[cm]=10 G[kG/cm]=$KQ Tilt[deg]=0
end list
"""
# Two names that differ only in case: the calculator tells them apart.
CASED = "$kq=0.25\n$KQ=-0.2\n$Kf=0.2\n$double=$Kf*2 ; # twice\n" + HEADER


@pytest.fixture
def cased():
    return kelta.Lattice.from_text(CASED, ring=True)


@pytest.fixture
def fodo(data):
    return kelta.Lattice.read(data / "batch_fodo_ring.opt", ring=True)


# --- variables and set ------------------------------------------------------------------------

def test_vars_maps_the_header_variables_by_their_exact_names(cased):
    assert dict(cased.vars) == {"$kq": 0.25, "$KQ": -0.2, "$Kf": 0.2, "$double": pytest.approx(0.4)}
    assert "$kq" in cased.vars and "$KF" not in cased.vars
    with pytest.raises(KeyError):
        cased.vars["$kf"]
    cased.vars["$Kf"] = 0.21
    assert cased.vars["$double"] == pytest.approx(0.42)


def test_set_matches_the_variable_name_with_its_case(cased):
    cased.set("$KQ", "", -0.21)
    assert "$kq=0.25" in cased.source.splitlines()  # the other name is left alone
    assert cased.vars["$KQ"] == -0.21 and cased.vars["$kq"] == 0.25
    with pytest.raises(kelta.ArgumentError, match=r"No variable \$Kq"):
        cased.set("$Kq", "", 1.0)


@pytest.mark.parametrize("name, parameter, reference", [
    ("QF", "G", "$Kf"),              # an element value written as a variable
    ("$double", "", "$Kf*2"),        # a header variable written as an expression
])
def test_set_keeps_a_reference_unless_asked(cased, name, parameter, reference):
    before = cased.source
    with pytest.raises(kelta.ArgumentError) as error:
        cased.set(name, parameter, 0.3)
    assert reference in error.value.message and "replace_reference=True" in error.value.message
    assert cased.source == before
    cased.set(name, parameter, 0.3, replace_reference=True)
    assert cased.source.count(reference) == before.count(reference) - 1
    # The value no longer follows the variable it referred to.
    cased.set("$Kf", "", 0.19)
    focusing = cased.matrix(1, 1)
    if name == "QF":
        assert focusing[1, 0] == pytest.approx(kelta.Lattice.from_text(
            CASED.replace("G[kG/cm]=$Kf", "G[kG/cm]=0.3"), ring=True).matrix(1, 1)[1, 0], rel=1e-12)
    else:
        assert cased.vars["$double"] == pytest.approx(0.3)


# --- tables -----------------------------------------------------------------------------------

def test_functions_table_by_key_and_attribute_with_units_outside(fodo):
    f = fodo.functions()
    assert isinstance(f, kelta.Table)
    assert f.columns == ["name", "s", "betx", "alfx", "mux", "bety", "alfy", "muy", "dx", "dpx", "dy", "dpy",
                         "energy"]
    assert "units" not in f and f.units["s"] == "cm" and f.units["mux"] == "turns"
    assert f["units"] is f.units  # scripts written for the dict of arrays
    numpy.testing.assert_array_equal(f.betx, f["betx"])
    assert f.rows == fodo.positions + 1 and f.header == {"step": 0.0}
    for column in f.columns[1:]:
        assert f[column].dtype == numpy.float64, column
    text = repr(f)
    assert text.splitlines()[0] == "<kelta.Table functions: 5 rows x 13 columns>"
    assert "betx[cm]" in text and "START" in text
    with pytest.raises(AttributeError):
        f.nothing


def test_track_table_names_what_it_holds_in_cm_and_float64(data):
    line = kelta.Lattice.read(data / "track_line.opt")
    t = line.track(particles=50, seed=7)
    assert t.columns == ["emittance_x_norm", "emittance_y_norm", "x_max", "y_max", "rms_dp", "intensity", "s"]
    assert all(t[c].dtype == numpy.float64 for c in t.columns)
    # s in cm at every position, as the lattice functions have it.
    numpy.testing.assert_allclose(t.s, line.functions().s, rtol=1e-6)
    assert t.units["s"] == "cm" and t.units["emittance_x_norm"] == "cm"
    numpy.testing.assert_array_equal(t["emittance_x"], t.emittance_x_norm)  # the earlier name
    assert t.final.shape == (50, 6) and t["final"] is t.final and t.status.shape == (50, 3)
    turns = line.track(particles=50, turns=3, seed=7)
    assert "s" not in turns and list(turns.turn) == [0, 1, 2, 3] and turns.units["turn"] == ""


def test_to_pandas_keeps_columns_and_units(fodo):
    pandas = pytest.importorskip("pandas")
    f = fodo.functions(step=5.0)
    frame = f.to_pandas()
    assert list(frame.columns) == f.columns and len(frame) == f.rows
    numpy.testing.assert_array_equal(frame["betx"].to_numpy(), f.betx)
    assert frame.attrs["units"]["betx"] == "cm" and frame.attrs["step"] == 5.0
    assert list(pandas.DataFrame(f).columns) == f.columns  # the table itself is a frame's input


def read_tfs(path):
    header, names, rows = {}, None, []
    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith("@"):
            _, key, kind, value = line.split(None, 3)
            header[key] = value.strip('"') if kind == "%s" else float(value)
        elif line.startswith("*"):
            names = line.split()[1:]
        elif not line.startswith("$"):
            rows.append([v.strip('"') for v in re.findall(r'"[^"]*"|\S+', line)])
    return header, names, rows


def test_to_tfs_writes_a_table_that_reads_back(fodo, tmp_path):
    f = fodo.functions()
    f.to_tfs(tmp_path / "f.tfs")
    header, names, rows = read_tfs(tmp_path / "f.tfs")
    assert names == [c.upper() for c in f.columns]
    assert header["UNIT_BETX"] == "cm" and header["STEP"] == 0.0
    assert [r[0] for r in rows] == list(f.name)
    numpy.testing.assert_array_equal([float(r[2]) for r in rows], f.betx)  # full precision


def test_tables_pickle(fodo):
    f = fodo.functions()
    back = pickle.loads(pickle.dumps(f))
    assert back.columns == f.columns and back.units == f.units and back.header == f.header
    numpy.testing.assert_array_equal(back.betx, f.betx)


# --- errors -----------------------------------------------------------------------------------

@pytest.mark.parametrize("call, match", [
    (lambda l: l.track(particles=0), "particles must be at least 1"),
    (lambda l: l.track(turns=0), "turns must be at least 1"),
    (lambda l: l.track(particles=numpy.zeros((3, 5))), "N x 6"),
    (lambda l: l.track(particles=[[math.nan] * 6]), "finite"),
    (lambda l: l.track(seed=-1), "seed"),
    (lambda l: l.track(rmin=3, rmax=2), "rmin"),
    (lambda l: l.track(output_element=99), "output_element"),
    (lambda l: l.functions(step=-1), "step"),
    (lambda l: l.functions(step=math.nan), "step"),
    (lambda l: l.integrals(step=0), "step"),
    (lambda l: l.trajectory(iterations=0), "iterations"),
    (lambda l: l.set("qF", "G", math.nan), "finite"),
    (lambda l: l.set("qF", "G", "strong"), "must be a number"),
    (lambda l: l.set("QX", "G", 1.0), "No element QX"),
    (lambda l: l.matrix(0, 9), "not within"),
])
def test_bad_arguments_raise_value_error(data, call, match):
    line = kelta.Lattice.read(data / "track_line.opt")
    with pytest.raises(ValueError, match=match) as error:
        call(line)
    assert isinstance(error.value, kelta.Error)


def script_message(error):
    text = str(error)
    for desktop in ("Kelta5.0", "Do you want", "not existing function", "nan"):
        assert desktop not in text, text
    return text


@pytest.mark.parametrize("lattice, call, kind, message", [
    ("batch_fodo_ring.opt", lambda l: l.trajectory(), kelta.MissingBlockError, "The lattice has no TrajParamBlock"),
    ("batch_fodo_ring.opt", lambda l: l.track(particles=10), kelta.MissingBlockError,
     "The lattice has no SpaceChargeBlock"),
    ("batch_fodo_ring.opt", lambda l: l.fit(), kelta.MissingBlockError, "The lattice has no fitting block"),
    ("batch_fodo_ring.opt", lambda l: l.functions4d(), kelta.MissingBlockError,
     "The lattice has no 4D_BetaBlock"),
])
def test_errors_by_kind_with_messages_for_a_script(data, lattice, call, kind, message):
    with pytest.raises(kind) as error:
        call(kelta.Lattice.read(data / lattice))
    script_message(error.value)
    if message:
        assert error.value.message == message


def test_close_and_analysis_errors(data, fodo):
    fodo.set("QF", "G", 0.1)
    with pytest.raises(kelta.CloseError) as error:
        fodo.close()
    assert error.value.message.startswith("Cannot close for")
    text = (data / "broken.opt").read_text()
    with pytest.raises(kelta.AnalysisError) as error:
        kelta.Lattice.from_text(text)
    line = text.splitlines().index("o D o qF o D o qX") + 1
    assert (error.value.line, error.value.column) == (line, error.value.column) and error.value.column >= 1
    assert f"(line {line}, column {error.value.column})" in str(error.value)
    for kind in (kelta.ArgumentError, kelta.MissingBlockError, kelta.CloseError, kelta.AnalysisError):
        assert issubclass(kind, kelta.Error)


def test_missing_file_is_a_script_error(tmp_path):
    with pytest.raises(kelta.Error) as error:
        kelta.Lattice.read(tmp_path / "none.opt")
    assert str(tmp_path / "none.opt") in script_message(error.value)


# --- the package ------------------------------------------------------------------------------

def test_paths_may_be_path_objects(data, tmp_path):
    ring = kelta.Lattice.read(data / "batch_fodo_ring.opt", ring=True)
    assert ring.name == "batch_fodo_ring"
    deck = kelta.Lattice.from_madx(data / "exchange" / "madx" / "sequence_ring.madx")
    assert deck.name == "sequence_ring"
    ring.functions().to_tfs(tmp_path / "f.tfs")
    assert (tmp_path / "f.tfs").exists()


def test_no_new_attributes(fodo):
    with pytest.raises(AttributeError):
        fodo.rign = False
    fodo.ring = False
    assert not fodo.ring
    with pytest.raises(TypeError):
        kelta.Lattice()


def test_version_is_the_projects():
    version = re.search(r"project\(kelta VERSION ([0-9.]+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert kelta.__version__ == version


def public_callables():
    for name in kelta.__all__:
        item = getattr(kelta, name)
        if inspect.isclass(item):
            yield name, item
            for member, value in vars(item).items():
                if not member.startswith("_") or member == "__init__" and item in (kelta.Table, kelta.Variables):
                    yield f"{name}.{member}", value


@pytest.mark.parametrize("name, item", list(public_callables()), ids=lambda v: v if isinstance(v, str) else "")
def test_every_public_name_has_a_docstring_and_a_signature(name, item):
    if isinstance(item, property):
        assert item.__doc__, name
        return
    if name.endswith("__init__"):
        return
    assert inspect.getdoc(item), name
    target = item.__func__ if isinstance(item, (classmethod, staticmethod)) else item
    if callable(target) and not inspect.isclass(target):
        inspect.signature(target)


def stub_signatures():
    tree = ast.parse((pathlib.Path(kelta.__file__).with_name("__init__.pyi")).read_text())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            found[node.name] = None
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    found.setdefault(f"{node.name}.{item.name}", item)
                elif isinstance(item, ast.AnnAssign):
                    found[f"{node.name}.{item.target.id}"] = None
        elif isinstance(node, ast.AnnAssign):
            found[node.target.id] = None
        elif isinstance(node, ast.FunctionDef):
            found[node.name] = node
    return found


def stub_parameters(function):
    a = function.args
    positional = [(p.arg, "POSITIONAL_OR_KEYWORD") for p in a.posonlyargs + a.args]
    keyword = [(p.arg, "KEYWORD_ONLY") for p in a.kwonlyargs]
    defaults = [None] * (len(positional) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    defaults += [None if d is None else ast.literal_eval(d) for d in a.kw_defaults]
    return [(n, k, d) for (n, k), d in zip(positional + keyword, defaults)]


def test_stub_has_every_public_name_with_its_parameters():
    stub = stub_signatures()
    for name in kelta.__all__:
        assert name in stub, name
        if isinstance(stub[name], ast.FunctionDef):  # a function of the module
            parameters = [(p.name, p.kind.name, None if p.default is inspect.Parameter.empty else p.default)
                          for p in inspect.signature(getattr(kelta, name)).parameters.values()]
            assert parameters == stub_parameters(stub[name]), name
    for name, item in public_callables():
        if "." not in name:
            continue
        assert name in stub, name
        if isinstance(item, property) or not callable(item):
            continue
        target = item.__func__ if isinstance(item, (classmethod, staticmethod)) else item
        parameters = [(p.name, p.kind.name, None if p.default is inspect.Parameter.empty else p.default)
                      for p in inspect.signature(target).parameters.values()]
        assert parameters == stub_parameters(stub[name]), name


# --- threads, pickling, particles ---------------------------------------------------------------

def fodo_ring_text(cells):
    """A ring of FODO cells with bends, four positions a cell."""
    body = HEADER.split("begin lattice")[0]
    return ("$Kf=0.2\n$KQ=-0.2\n" + body + "begin lattice. Number of periods=1\n" + "QF D QD D\n" * cells
            + "end lattice\nbegin list\nD L[cm]=100. B[kG]=0.5\nQF L[cm]=10 G[kG/cm]=$Kf Tilt[deg]=0\n"
            + "QD L[cm]=10 G[kG/cm]=$KQ Tilt[deg]=0\nend list\n")


LONG_CALLS = {
    "track": (lambda data: kelta.Lattice.read(data / "track_line.opt"),
              lambda l: l.track(particles=20000, turns=2, seed=1)),
    "functions": (lambda data: kelta.Lattice.from_text(fodo_ring_text(500), ring=True),
                  lambda l: l.functions(step=1.0)),
    "functions4d": (lambda data: kelta.Lattice.from_text(fodo_ring_text(2500), ring=True),
                    lambda l: l.functions4d()),
}


@pytest.mark.parametrize("name", sorted(LONG_CALLS))
def test_another_thread_runs_during_a_long_call(data, name):
    make, call = LONG_CALLS[name]
    lattice = make(data)
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(1)
            time.sleep(0.001)

    ticker = threading.Thread(target=tick)
    during = []
    ticker.start()
    try:
        # Held, the Python lock would stop the other thread for all of each call.
        while len(during) < 20 and max(during, default=0) < 10:
            before = len(ticks)
            call(lattice)
            during.append(len(ticks) - before)
    finally:
        done.set()
        ticker.join()
    assert max(during) >= 10, during


def test_lattices_pickle_and_copy_with_text_folder_and_modes(examples):
    ring = kelta.Lattice.read(examples / "ring.opt", ring=True)
    ring.set("$G", "", 0.21)
    ring.excited_orbit = True
    for copied in (pickle.loads(pickle.dumps(ring)), copy.deepcopy(ring), copy.copy(ring)):
        assert copied.source == ring.source and copied.directory == ring.directory
        assert copied.ring and copied.excited_orbit and copied.name == "ring"
        assert copied.close().tune_x == ring.close().tune_x
    other = copy.deepcopy(ring)
    other.set("$G", "", 0.22)
    assert other.close().tune_x != ring.close().tune_x  # no shared state


def test_track_repeats_with_a_seed(data):
    line = kelta.Lattice.read(data / "track_line.opt")
    first, again = line.track(particles=30, seed=12345), line.track(particles=30, seed=12345)
    numpy.testing.assert_array_equal(first.initial, again.initial)
    numpy.testing.assert_array_equal(first.final, again.final)
    assert not numpy.array_equal(line.track(particles=30, seed=54321).initial, first.initial)


def test_given_particles_fly_straight_through_drifts(data):
    line = kelta.Lattice.read(data / "traj_drift_line.opt")
    start = numpy.array([[0.1, 0.002, -0.2, 0.001, 0.0, 0.0],
                         [0.0, -0.001, 0.0, 0.0005, 0.0, 0.0]])
    result = line.track(particles=start)
    assert result.final.shape == (2, 6) and result.final.dtype == numpy.float64
    numpy.testing.assert_array_equal(result.initial, start)
    numpy.testing.assert_allclose(result.final[:, 0], start[:, 0] + 130 * start[:, 1], rtol=1e-5)
    numpy.testing.assert_allclose(result.final[:, 2], start[:, 2] + 130 * start[:, 3], rtol=1e-5)
    numpy.testing.assert_allclose(result.final[:, 1], start[:, 1], rtol=1e-9)
    assert (result.status[:, 0] == 0).all()


# --- plots ------------------------------------------------------------------------------------

def test_plot_writes_nothing_beside_the_lattice_and_is_titled_by_its_name(tmp_path, examples, plotting):
    folder = tmp_path / "lattice"
    folder.mkdir()
    for name in ("ring.opt", "ring_quadrupoles.inc"):
        (folder / name).write_text((examples / name).read_text())
    ring = kelta.Lattice.read(folder / "ring.opt", ring=True)
    ring.plot("betas", tmp_path / "betas.svg")
    assert sorted(p.name for p in folder.iterdir()) == ["ring.opt", "ring_quadrupoles.inc"]
    svg = (tmp_path / "betas.svg").read_text()
    assert "ring.opt" in svg and "kelta-plot" not in svg


def test_plot_betas_draws_the_betas_window_curves(fodo):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    ax, right = fodo.plot_betas()
    lines = ax.get_lines() + right.get_lines()
    assert [l.get_label() for l in lines] == ["BETA_X", "BETA_Y", "DISP_X", "DISP_Y"]
    # The Betas window's colours: red, green, blue, black.
    assert [matplotlib.colors.to_rgb(l.get_color()) for l in lines] == [(1, 0, 0), (0, 1, 0), (0, 0, 1), (0, 0, 0)]
    assert ax.get_title() == "batch_fodo_ring"
    # The curves are the lattice functions in metres.
    f = fodo.functions(step=1.0)
    s, betx = lines[0].get_data()
    numpy.testing.assert_allclose(betx, numpy.interp(s, f.s / 100, f.betx / 100), rtol=1e-3)
    matplotlib.pyplot.close("all")
