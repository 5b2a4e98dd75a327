import os
import pathlib

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def data():
    return pathlib.Path(os.environ.get("KELTA_TEST_DATA", ROOT / "tests" / "data"))


@pytest.fixture(scope="session")
def examples():
    return pathlib.Path(os.environ.get("KELTA_EXAMPLES", ROOT / "examples"))


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("KELTA_CLI", "")
    if not path or not os.path.exists(path):
        pytest.skip("KELTA_CLI does not name the built kelta-cli")
    return path


@pytest.fixture(scope="session")
def plotting():
    """Skips a test of Lattice.plot where the build has no kelta-cli-plot (no Qt)."""
    from kelta._lattice import _plot_program

    program = _plot_program()
    if not program or not os.path.exists(program):
        pytest.skip("kelta-cli-plot was not built: plots need the Qt rendering layer")
