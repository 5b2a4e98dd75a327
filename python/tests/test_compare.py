"""kelta.compare: the beta-beat against a reference optics, the same as kelta-cli compare."""
import json
import math
import subprocess

import numpy
import pytest

import kelta


def changed_ring(examples, folder):
    """The example ring with its F quadrupoles 2.5 % stronger, as a file."""
    text = (examples / "ring.opt").read_text()
    text = text.replace("#include ring_quadrupoles.inc",
                        "qf L[cm]=20 G[kG/cm]=0.205 Tilt[deg]=0\nqd L[cm]=20 G[kG/cm]=-$G Tilt[deg]=0")
    path = folder / "ring_changed.opt"
    path.write_text(text)
    return path


def test_compare_gives_the_numbers_of_kelta_cli(examples, tmp_path, cli):
    changed = changed_ring(examples, tmp_path)
    reference = kelta.Lattice.read(str(examples / "ring.opt"), ring=True)
    current = kelta.Lattice.read(str(changed), ring=True)
    d = kelta.compare(reference, current)
    out = subprocess.run([cli, "compare", str(examples / "ring.opt"), str(changed), "--ring", "--format", "json"],
                         capture_output=True, text=True, check=True).stdout
    table = json.loads(out)
    header = {k: v["value"] for k, v in table["header"].items()}
    for mine, theirs in [("rms_beat_x", "RmsBeatX"), ("rms_beat_y", "RmsBeatY"), ("max_beat_x", "MaxBeatX"),
                         ("qx", "Qx"), ("qx_ref", "Qx_ref"), ("chromaticity_y", "ChromY"),
                         ("momentum_compaction", "Alpha")]:
        assert d.header[mine] == pytest.approx(header[theirs], rel=1e-14, abs=1e-15), mine
    assert d.rows == len(table["rows"])
    assert numpy.allclose(d.beat_x, [r["BeatX"] for r in table["rows"]], rtol=1e-14, atol=1e-15)
    assert not d.header["interpolated"]


def test_functions_compare_is_the_beat_by_hand(examples, tmp_path):
    reference = kelta.Lattice.read(str(examples / "ring.opt"), ring=True).functions()
    current = kelta.Lattice.read(str(changed_ring(examples, tmp_path)), ring=True).functions()
    d = current.compare(reference)
    beat = (current.betx - reference.betx) / reference.betx
    assert numpy.allclose(d.beat_x, beat, rtol=0, atol=1e-15)
    assert d.rms_beat_x == pytest.approx(math.sqrt(numpy.mean(beat ** 2)), rel=1e-14)
    assert d.units["ddx"] == "cm"
    # A table says nothing of chromaticities; its tunes are its phase advance.
    assert math.isnan(d.chromaticity_x)
    assert d.qx == pytest.approx(current.mux[-1] - current.mux[0])


def test_a_measured_optics_file_is_a_reference(examples, tmp_path):
    measured = tmp_path / "measured.txt"
    measured.write_text("NAME S[cm] BetaX BetaY\nBPM1 50 600 200\nBPM2 9999999 1 1\n")
    ring = kelta.Lattice.read(str(examples / "ring.opt"), ring=True)
    d = kelta.compare(measured, ring)
    assert d.interpolated and d.outside == 1
    assert list(d.name) == ["BPM1"]
    assert d.betx_ref[0] == 600
    broken = tmp_path / "broken.txt"
    broken.write_text("NAME S[cm] BetaX\n")
    with pytest.raises(kelta.ArgumentError, match="heading needs"):
        kelta.compare(broken, ring)
    with pytest.raises(TypeError, match="is a lattice"):
        kelta.compare(examples / "ring.opt", ring)
