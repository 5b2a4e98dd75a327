#!/usr/bin/env python3
"""Speed of the Python module: set + close on a 1,000-position ring, functions() of a
10,000-position ring into numpy arrays. Run by hand from the build tree:

    PYTHONPATH=build/python python3 bench/python_module_bench.py

Prints the median and the quartiles of repeated runs, in milliseconds per call.
"""
import statistics
import time

import kelta


def ring_text(positions):
    """A FODO ring of `positions` beam-line positions (four per cell) with bends."""
    cells = positions // 4
    return "\n".join([
        "$G=0.2",
        "Kelta",
        "Energy[MeV]=200  Mass[MeV]=0.511006",
        "Emittance: ex[cm]=1e-5  ey[cm]=1e-7  DP/P=1e-4",
        "Initial: BetaX[cm]=100 \tBetaY[cm]=100",
        "         AlfaX=0 \tAlfaY=0",
        "         DispersX[cm]=0 \tDispersY[cm]=0",
        "         Dsp_PrimeX=0     DspPrimeY=0",
        "         X=0\tY=0\tZ=0\tS=0",
        "         tetaX=0     tetaY=0",
        "begin lattice. Number of periods=1",
        *(["QF D QD D"] * cells),
        "end lattice",
        "begin list",
        f"D L[cm]=100. B[kG]={3.335640951981521 * 200.51 * 3.141592653589793 / cells / 100:.8g}",
        "QF L[cm]=10 G[kG/cm]=$G Tilt[deg]=0",
        "QD L[cm]=10 G[kG/cm]=-0.2 Tilt[deg]=0",
        "end list",
        "",
    ])


def measure(label, call, count):
    times = []
    for _ in range(count):
        start = time.perf_counter()
        call()
        times.append((time.perf_counter() - start) * 1e3)
    q = statistics.quantiles(times, n=4)
    print(f"{label}: median {statistics.median(times):.3f} ms (quartiles {q[0]:.3f} .. {q[2]:.3f}, {count} runs)")


def main():
    small = kelta.Lattice.from_text(ring_text(1000), ring=True)
    assert small.positions == 1000
    gradients = iter([0.18 + 0.04 * k / 1000 for k in range(1000)])

    def step():
        small.set("$G", "", next(gradients))
        small.close()

    measure("set + close, 1,000 positions", step, 1000)

    for parameter in ("G",):
        values = iter([0.18 + 0.04 * k / 1000 for k in range(1000)])
        measure(f"set element {parameter} + close, 1,000 positions",
                lambda: (small.set("QF", parameter, next(values), replace_reference=True), small.close()), 1000)

    large = kelta.Lattice.from_text(ring_text(10000), ring=True)
    assert large.positions == 10000
    measure("functions(), 10,000 positions", large.functions, 100)


if __name__ == "__main__":
    main()
