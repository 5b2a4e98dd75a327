#!/usr/bin/env bash
# The documented install: pip installs the package into a new venv over Debian's numpy, reusing
# the compiled module of the build folder; kelta then imports from any folder.
# Arguments: the interpreter, the source folder, the CMake build folder.
set -euo pipefail
python=$1
source=$2
build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" -m venv --system-site-packages "$work/venv"
# --no-index: everything comes from Debian's packages and this folder, nothing from a registry.
KELTA_BUILD_DIR="$build" "$work/venv/bin/pip" install --no-build-isolation --no-index -q "$source"

mkdir "$work/elsewhere"
cd "$work/elsewhere"
env -u PYTHONPATH KELTA_EXAMPLES="$source/examples" "$work/venv/bin/python" - <<'PY'
import os
import pathlib
import sys

import kelta

package = pathlib.Path(kelta.__file__).resolve()
assert pathlib.Path(sys.prefix).resolve() in package.parents, package  # the venv's copy
ring = kelta.Lattice.read(pathlib.Path(os.environ["KELTA_EXAMPLES"]) / "ring.opt", ring=True)
tunes = ring.close()
assert 0 < tunes.qx < 1 and 0 < tunes.qy < 1
assert (package.parent / "__init__.pyi").exists() and (package.parent / "py.typed").exists()
print("kelta", kelta.__version__, "from", package.parent, "tune_x", tunes.tune_x)
if os.path.exists(os.path.join(package.parent, "kelta-cli-plot")):
    ring.plot("betas", "ring.svg")
    assert pathlib.Path("ring.svg").read_text().startswith("<?xml")
PY
