"""The module against the command-line tool and against the physics of a FODO cell."""
import math
import os
import pathlib
import subprocess
import sys

import numpy
import pytest

import kelta

ROOT = pathlib.Path(__file__).resolve().parents[2]

FODO_COLUMNS = ["name", "s", "betx", "alfx", "mux", "bety", "alfy", "muy", "dx", "dpx", "dy", "dpy",
                "energy"]


def run_cli(cli, *args):
    return subprocess.run([cli, *map(str, args)], capture_output=True, text=True, check=True).stdout


def printed_value(text, key):
    """The number after 'key=' in a printout."""
    at = text.index(key + "=") + len(key) + 1
    return float(text[at:].split()[0])


BRHO = 3.335640951981521 * math.sqrt(200.0 * (200.0 + 2 * 0.511006))  # kG cm, 200 MeV electrons


def drift(length):
    return numpy.array([[1.0, length], [0.0, 1.0]])


def quadrupole(gradient, length):
    """The focusing-plane map of a quadrupole of gradient [kG/cm] (negative: defocusing)."""
    k = gradient / BRHO
    r = math.sqrt(abs(k))
    if k > 0:
        return numpy.array([[math.cos(r * length), math.sin(r * length) / r],
                            [-r * math.sin(r * length), math.cos(r * length)]])
    return numpy.array([[math.cosh(r * length), math.sinh(r * length) / r],
                        [r * math.sinh(r * length), math.cosh(r * length)]])


def test_template_text_round_trip(examples, cli):
    template = (examples / "template.opt").read_text()
    lattice = kelta.Lattice.from_text(template, directory=str(examples))
    # The canonical text is what kelta-cli analyse prints, and reading it again changes nothing.
    assert lattice.text == run_cli(cli, "analyse", examples / "template.opt")
    assert kelta.Lattice.from_text(lattice.text).text == lattice.text
    # The lattice keeps its own text, variable references included.
    assert lattice.source.splitlines() == template.splitlines()


def test_fodo_ring_tunes_match_kelta_cli_and_thin_lens(data, cli):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    closed = ring.close()
    printed = run_cli(cli, "close", "--ring", data / "batch_fodo_ring.opt")
    for key, value in (("Qx", closed.qx), ("Qy", closed.qy), ("BetaX[cm]", closed.betx),
                       ("BetaY[cm]", closed.bety)):
        assert value == pytest.approx(printed_value(printed, key), rel=1e-5), key
    # The cell from the closed-form maps of thick quadrupoles and drifts: cos(2 pi Q) = trace / 2.
    for plane, tune in ((1, closed.qx), (-1, closed.qy)):
        cell = drift(100) @ quadrupole(-0.2 * plane, 10) @ drift(100) @ quadrupole(0.2 * plane, 10)
        assert tune == pytest.approx(math.acos(numpy.trace(cell) / 2) / (2 * math.pi), rel=1e-9)
    assert closed.length == pytest.approx(220.0)
    # The periodic solution is periodic: the functions come back at the end of the cell.
    f = ring.functions()
    for column in ("betx", "alfx", "bety", "alfy"):
        assert f[column][-1] == pytest.approx(f[column][0], rel=1e-9, abs=1e-9)
    assert f["mux"][-1] == pytest.approx(closed.qx, rel=1e-9)


def test_scan_of_the_focusing_gradient_raises_the_horizontal_tune(data):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    tunes = []
    for gradient in numpy.linspace(0.18, 0.23, 6):  # stable in both planes
        ring.set("QF", "G", gradient)
        tunes.append(ring.close().qx)
    assert all(b > a for a, b in zip(tunes, tunes[1:]))
    ring.set("QF", "G[kG/cm]", 0.2)
    assert ring.close().qx == pytest.approx(tunes[2], rel=1e-9)
    ring.set("QF", "G", 0.1)  # too weak for a periodic solution
    with pytest.raises(kelta.Error):
        ring.close()


def test_a_math_header_variable_changes_the_ring(examples):
    ring = kelta.Lattice.read(str(examples / "ring.opt"), ring=True)
    before = ring.close()
    ring.set("$G", "", 0.22)  # the quadrupoles of the include file follow $G
    after = ring.close()
    assert after.tune_x > before.tune_x
    assert "$G=0.22;  # quadrupole gradient [kG/cm]" in ring.source  # the comment stays


@pytest.mark.parametrize("name, parameter, message", [
    ("QX", "G", "No element QX in the list"),
    ("QF", "B", "Element QF has no parameter B (L, G, Tilt, OfsX, OfsY)"),
    ("$nothing", "", "No variable $nothing in the math header"),
])
def test_set_refuses_what_is_not_there(data, name, parameter, message):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    with pytest.raises(kelta.Error) as error:
        ring.set(name, parameter, 1.0)
    assert error.value.message == message
    assert error.value.caption == "Set"


def test_set_that_breaks_the_lattice_leaves_it_as_it_was(data):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    text = ring.source
    with pytest.raises(kelta.Error) as error:
        ring.set("O", "L", 1e12)  # beyond the largest value a line may hold
    assert error.value.caption == "Parsing Error"
    assert ring.source == text
    assert ring.close().qx == pytest.approx(kelta.Lattice.read(str(data / "batch_fodo_ring.opt"),
                                                               ring=True).close().qx)


@pytest.mark.parametrize("lattice, element", [("examples/ring.opt", "qf"),  # "#include"
                                               ("tests/data/include_window.opt", "qF")])  # "#INCLUDE"
def test_set_refuses_an_element_of_an_include_file(lattice, element):
    line = kelta.Lattice.read(str(ROOT / lattice))
    with pytest.raises(kelta.Error, match="include file"):
        line.set(element, "G", 0.1)


def test_bad_text_raises_the_programs_message_caption_and_line(data):
    text = (data / "broken.opt").read_text()
    with pytest.raises(kelta.Error) as error:
        kelta.Lattice.from_text(text)
    assert error.value.message == "No such element with name qX in the list of elements"
    assert error.value.caption == "Conversion Error"
    assert error.value.line == text.splitlines().index("o D o qF o D o qX") + 1
    with pytest.raises(kelta.Error) as error:
        kelta.Lattice.from_text("no header here\n")
    assert error.value.caption == "Conversion Error"


def test_an_unstable_ring_raises_the_close_error(data):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    ring.set("QF", "G", 0.1)
    with pytest.raises(kelta.Error) as error:
        ring.close()
    assert error.value.caption == "Close Error"
    assert error.value.message.startswith("Cannot close for")
    with pytest.raises(kelta.Error):
        ring.functions()


def test_arrays_have_the_right_shapes_and_units(data):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    f = ring.functions()
    assert sorted(f) == sorted(FODO_COLUMNS)  # the units are outside the columns
    rows = ring.positions + 1  # START and every element
    for column in FODO_COLUMNS:
        assert f[column].shape == (rows,), column
    assert list(f["name"]) == ["START", "QF", "O", "QD", "O"]
    assert f["units"]["s"] == "cm" and f["units"]["betx"] == "cm" and f["units"]["mux"] == "turns"
    assert f["s"][-1] == pytest.approx(220.0)
    # An element of length L is cut into floor(L / step) + 1 pieces: 3 per quadrupole, 21 per drift.
    assert ring.functions(step=5.0)["s"].shape == (1 + 3 + 21 + 3 + 21,)

    m = ring.matrix(2, 2)  # the drift O of 100 cm
    assert m.shape == (6, 6)
    assert m[0, 1] == pytest.approx(100.0) and m[2, 3] == pytest.approx(100.0)
    one_turn = ring.matrix(1, ring.positions)
    assert numpy.linalg.det(one_turn[:4, :4]) == pytest.approx(1.0, abs=1e-12)
    # The trace of the one-turn matrix is 2 cos(2 pi Q).
    assert one_turn[0, 0] + one_turn[1, 1] == pytest.approx(2 * math.cos(2 * math.pi * ring.close().qx))
    with pytest.raises(kelta.Error):
        ring.matrix(0, 9)

    with pytest.raises(kelta.MissingBlockError) as error:
        ring.trajectory()  # the desktop would offer to append the block
    assert error.value.message == "The lattice has no TrajParamBlock"


def test_trajectory_through_drifts_is_a_straight_line(data):
    line = kelta.Lattice.read(str(data / "traj_drift_line.opt"))
    t = line.trajectory()
    assert list(t["name"]) == ["START", "OA", "OB", "OA"]
    assert t["units"]["x"] == "cm" and t["units"]["xp"] == "rad"
    # x(s) = x0 + x0' s from the TrajParamBlock; the exact pass differs at second order in the angles.
    numpy.testing.assert_allclose(t["s"], [0, 50, 80, 130])
    numpy.testing.assert_allclose(t["x"], 0.1 + 0.002 * t["s"], rtol=1e-5)
    numpy.testing.assert_allclose(t["y"], -0.2 + 0.001 * t["s"], rtol=1e-5)
    numpy.testing.assert_allclose(t["xp"], 0.002, rtol=1e-9)
    assert line.trajectory(step=10.0)["s"].shape == (1 + 6 + 4 + 6,)


def test_the_closed_orbit_of_a_ring_without_kicks_is_the_axis(examples):
    ring = kelta.Lattice.read(str(examples / "ring.opt"), ring=True)
    t = ring.trajectory()
    assert t["x"].shape == (ring.positions + 1,)
    numpy.testing.assert_allclose(t["x"], 0.0, atol=1e-9)
    numpy.testing.assert_allclose(t["y"], 0.0, atol=1e-9)


def test_line_mode_starts_from_the_header(data):
    line = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"))
    assert not line.ring
    f = line.functions()
    assert f["betx"][0] == 100.0 and f["bety"][0] == 100.0
    line.ring = True
    assert line.functions()["betx"][0] != 100.0


def test_integrals_of_a_ring_with_bends(examples):
    ring = kelta.Lattice.read(str(examples / "ring.opt"), ring=True)
    integrals = ring.integrals()
    closed = ring.close()
    assert integrals.tune_x == pytest.approx(closed.tune_x, rel=1e-6)
    assert integrals.momentum_compaction == pytest.approx(closed.momentum_compaction, rel=1e-3)
    # Robinson: the damping partition numbers add up to four.
    assert integrals.jx + integrals.jy + integrals.jz == pytest.approx(4.0)
    assert integrals.energy_loss > 0


def test_import_loads_no_qt():
    code = ("import kelta\n"
            "maps = open('/proc/self/maps').read()\n"
            "print('Qt' in maps)\n")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True,
                         env=os.environ).stdout
    assert out.strip() == "False"


def test_plot_writes_the_picture_of_kelta_cli(tmp_path, data, plotting):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    ring.plot("betas", tmp_path / "betas.png")
    assert (tmp_path / "betas.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    # The lattice goes to the plot as Save writes it: its "#INCLUDE" block is read once.
    kelta.Lattice.read(str(data / "include_window.opt")).plot("betas", tmp_path / "include.svg")
    assert (tmp_path / "include.svg").read_text().startswith("<?xml")
    with pytest.raises(kelta.Error) as error:
        ring.plot("nothing", tmp_path / "x.png")
    assert error.value.caption == "Plot Error"
    assert not list(data.glob(".kelta-plot-*"))  # the temporary lattice is gone


def test_fit_meets_the_requests_of_its_block(data):
    line = kelta.Lattice.read(str(data / "fit_fodo.opt"))
    result = line.fit()
    assert result.reached and result.lines
    end = {k: v[-1] for k, v in line.functions().items() if k != "units"}
    # The requests of the BetaFitBlock with their tolerances.
    assert end["betx"] == pytest.approx(749.969, abs=1.0)
    assert end["alfx"] == pytest.approx(-3.97152, abs=0.01)
    assert end["bety"] == pytest.approx(418.399, abs=1.0)
    with pytest.raises(kelta.Error):
        kelta.Lattice.read(str(data / "batch_fodo_ring.opt")).fit()  # no BetaFitBlock


def test_functions4d_of_an_uncoupled_ring_are_its_plane_functions(data):
    ring = kelta.Lattice.read(str(data / "coupled_ring.opt"), ring=True)
    coupled = ring.functions4d()
    rows = ring.positions + 1
    assert coupled["betx1"].shape == (rows,) and coupled["units"]["betx1"] == "cm"
    # Periodic: the end of the ring is its start.
    assert coupled["betx1"][-1] == pytest.approx(coupled["betx1"][0], rel=1e-4)
    ring.set("qS", "G", 0.0)  # the skew quadrupole off: the modes are the planes
    coupled, plain = ring.functions4d(), ring.functions()
    numpy.testing.assert_allclose(coupled["betx1"], plain["betx"], rtol=1e-5)
    numpy.testing.assert_allclose(coupled["bety2"], plain["bety"], rtol=1e-5)
    numpy.testing.assert_allclose(coupled["s"], plain["s"], atol=0.01)


def test_functions4d_are_the_plane_functions_at_full_precision(data):
    ring = kelta.Lattice.read(str(data / "coupled_ring.opt"), ring=True)
    ring.set("qS", "G", 0.0)
    coupled, plain = ring.functions4d(), ring.functions()
    assert coupled["position"][0] == 0 and coupled["name"][0] == "START"
    assert list(coupled["position"]) == list(range(ring.positions + 1))
    for four, two in (("betx1", "betx"), ("alfx1", "alfx"), ("bety2", "bety"), ("alfy2", "alfy"),
                      ("dx", "dx"), ("dpx", "dpx"), ("s", "s")):
        scale = max(1.0, float(numpy.max(numpy.abs(plain[two]))))
        numpy.testing.assert_allclose(coupled[four], plain[two], rtol=1e-12, atol=1e-12 * scale, err_msg=four)
    # Uncoupled: no mode reaches into the other plane.
    assert numpy.max(numpy.abs(coupled["bety1"])) < 1e-12 * numpy.max(coupled["bety2"])
    assert numpy.max(numpy.abs(coupled["u"])) < 1e-12


def test_cw_functions_of_a_drift_without_current_are_free_flight(data):
    drift = kelta.Lattice.read(str(data / "cw_drift.opt"))
    cw = drift.cw_functions()
    # beta(s) = beta0 + s^2 / beta0 through a drift from a waist; size sqrt(emittance * beta).
    assert cw["s"][-1] == pytest.approx(100.0)
    assert cw["betx1"][-1] == pytest.approx(100 + 100 ** 2 / 100, rel=1e-3)
    assert cw["bety2"][-1] == pytest.approx(200 + 100 ** 2 / 200, rel=1e-3)
    assert cw["ax"][0] == pytest.approx(math.sqrt(1e-5 * 100), rel=1e-3)
    assert cw["units"]["ax"] == "cm"


def test_track_gives_records_particles_and_losses(data, cli):
    line = kelta.Lattice.read(str(data / "track_line.opt"))
    result = line.track(particles=200)
    rows = line.positions + 1  # the start and every position of one pass
    for column in ("emittance_x", "emittance_y", "x_max", "y_max", "rms_dp", "intensity", "s"):
        assert result[column].shape == (rows,), column
    assert result["initial"].shape == (200, 6) and result["final"].shape == (200, 6)
    assert result["status"].shape == (200, 3)
    assert result["intensity"][0] == 1.0
    alive = result["status"][:, 0] == 0
    assert result["intensity"][-1] == pytest.approx(alive.mean())
    # The beam is drawn as kelta-cli draws it: the same first record.
    printed = run_cli(cli, "track", data / "track_line.opt", "--particles", 200).splitlines()[1].split()
    assert result["emittance_x"][0] == pytest.approx(float(printed[0]), rel=1e-5)
    with pytest.raises(kelta.Error):
        kelta.Lattice.read(str(data / "batch_fodo_ring.opt")).track(particles=10)  # no SpaceChargeBlock


def test_arrays_kept_by_the_caller_are_not_overwritten_by_later_calls(data):
    ring = kelta.Lattice.read(str(data / "batch_fodo_ring.opt"), ring=True)
    first = ring.functions()
    betx, names = first["betx"].copy(), first["name"].copy()
    ring.set("QF", "G", 0.22)
    later = [ring.functions(step=step) for step in (0, 0, 5, 0, 0, 0)]
    numpy.testing.assert_array_equal(first["betx"], betx)
    numpy.testing.assert_array_equal(first["name"], names)
    assert not numpy.allclose(later[-1]["betx"], betx)


def kicked_fodo_ring(data):
    """The FODO cell with a horizontal corrector and a TrajParamBlock."""
    text = (data / "batch_fodo_ring.opt").read_text()
    text = text.replace("QF O QD O", "QF O K1 QD O").replace(
        "end list", "K1 L[cm]=10 B[kG]=0.05 Tilt[deg]=0\nend list")
    text += ("TrajParamBlock\n\tX[cm]=0. \tTeta_X[rad]=0.\n\tY[cm]=0. \tTeta_Y[rad]=0.\n"
             "\ts[cm]=0. \tDeltaP/P=0.\nEndTrajParamBlock\n")
    return kelta.Lattice.from_text(text, ring=True)


def test_closed_orbit_is_periodic_and_a_closure_that_fails_is_an_error(data):
    ring = kicked_fodo_ring(data)
    orbit = ring.trajectory()
    assert abs(orbit["x"][0]) > 1e-3  # the corrector moves the orbit
    for column in ("x", "xp", "y", "yp"):
        assert orbit[column][-1] == pytest.approx(orbit[column][0], abs=1e-7), column
    linear = ring.trajectory(linear_closure=True)
    assert linear["x"][0] == pytest.approx(orbit["x"][0], rel=3e-3)
    # The program goes on with the last iterate; the module does not hand it out as the orbit.
    with pytest.raises(kelta.Error) as error:
        ring.trajectory(iterations=2)
    assert error.value.caption == "Close Error"
    assert error.value.message.startswith("Cannot close trajectory.")
