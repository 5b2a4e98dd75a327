"""Lattice.from_madx against the tunes and phases MAD-X 5.09 wrote from the same decks."""
import pytest

import kelta


def test_ring_deck_closes_with_madx_tunes(data):
    # sequence_ring.tfs: Q1 = 2.684988091, Q2 = 1.804152047 (tests/data/exchange/madx).
    ring = kelta.Lattice.from_madx(str(data / "exchange" / "madx" / "sequence_ring.madx"))
    assert ring.ring
    closed = ring.close()
    assert closed.qx == pytest.approx(0.684988091, abs=1e-9)
    assert closed.qy == pytest.approx(0.804152047, abs=1e-9)
    assert ring.length == pytest.approx(8000.0, abs=1e-9)
    # The header holds the periodic solution: the line walk starts where the ring closes.
    assert ring.functions()["betx"][0] == pytest.approx(closed.betx, rel=1e-9)


def test_line_deck_starts_from_its_twiss_values(data):
    # dipedge_line.madx: TWISS, BETX=10, BETY=8; the table ends at MUX 0.3294982232.
    line = kelta.Lattice.from_madx(str(data / "exchange" / "madx" / "dipedge_line.madx"))
    assert not line.ring
    f = line.functions()
    assert f["betx"][0] == pytest.approx(1000.0)
    assert f["bety"][0] == pytest.approx(800.0)
    assert f["mux"][-1] == pytest.approx(0.3294982232, abs=1e-9)


def test_sequence_chosen_by_name(data):
    cell = kelta.Lattice.from_madx(str(data / "exchange" / "madx" / "sequence_ring.madx"), sequence="cell")
    assert cell.length == pytest.approx(1000.0, abs=1e-9)


def test_refused_deck_raises_with_file_and_line(tmp_path):
    deck = tmp_path / "turn.madx"
    deck.write_text("beam;\nq: quadrupole, l=1;\ny: yrotation, angle=0.1;\nl1: line=(q, y); use, period=l1;\n")
    with pytest.raises(kelta.Error) as failure:
        kelta.Lattice.from_madx(str(deck))
    assert failure.value.message.startswith(str(deck) + ", line 3: YROTATION Y of ANGLE = 0.1 rad")
    assert failure.value.caption == "Import from MAD-X"
    assert not (tmp_path / "turn.opt").exists()
