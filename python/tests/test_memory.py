"""A script that calls a function many times must not grow: nothing the module makes for one
call (windows, tables) may stay behind in its session."""
import os

import pytest

import kelta

CALLS = 10_000
# Generous: the allocator keeps some pages; what was left behind per call came to several MB.
BOUND_MB = 3.0


def resident_mb():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


@pytest.fixture(scope="module")
def lattices(data):
    return {
        "ring": kelta.Lattice.read(str(data / "coupled_ring.opt"), ring=True),
        "drift": kelta.Lattice.read(str(data / "cw_drift.opt")),
        "line": kelta.Lattice.read(str(data / "track_line.opt")),
    }


CASES = {
    "functions": lambda l: l["ring"].functions(),
    "functions4d": lambda l: l["ring"].functions4d(),
    "cw_functions": lambda l: l["drift"].cw_functions(),
    "close": lambda l: l["ring"].close(),
    "close4d": lambda l: l["ring"]._report("close4d"),
    "functions4d_at": lambda l: l["ring"]._report("functions4d-at", 2),
    "matrix": lambda l: l["ring"].matrix(1, 2),
    "track": lambda l: l["line"].track(particles=5),
}


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="resident size is read from /proc")
@pytest.mark.parametrize("name", sorted(CASES))
def test_many_calls_stay_flat(lattices, name):
    call = CASES[name]
    for _ in range(200):  # caches and pools reach their size first
        call(lattices)
    before = resident_mb()
    for _ in range(CALLS):
        call(lattices)
    assert resident_mb() - before < BOUND_MB
