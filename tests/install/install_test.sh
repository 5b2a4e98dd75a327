#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere and runs the programs and
# the Python module from there, as a user of the installation would, with nothing of the source
# or build tree in reach: no path to them in any installed file, none in the environment.
#
#   install_test.sh BUILD_DIR SOURCE_DIR PYTHON|"" GUI(ON|OFF)
set -euo pipefail
# A grep after a pipe reads to the end (no -q): under pipefail a writer cut off early would fail.
build=$1 source=$2 python=$3 gui=$4

work=$(mktemp -d)
desktop=""
cleanup() {
  if [ -n "$desktop" ]; then kill "$desktop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/stage" --strip >"$work/install.log" || {
  cat "$work/install.log"
  fail "cmake --install"
}
# Whatever is found must be found from where the programs are now, not where they were put.
prefix=$work/prefix
mv "$work/stage" "$prefix"
for tree in "$(realpath "$source")" "$(realpath "$build")" "$work/stage"; do
  if found=$(grep -rlF -- "$tree" "$prefix"); then fail "installed files name $tree: $found"; fi
done

# Users start kelta and kelta-cli; the programs they run in their place stay off PATH.
ls "$prefix/bin" >"$work/bin.txt"
expected_bin=$'kelta-cli'
if [ "$gui" = ON ]; then expected_bin=$'kelta\nkelta-cli'; fi
[ "$(cat "$work/bin.txt")" = "$expected_bin" ] || fail "bin holds: $(tr '\n' ' ' <"$work/bin.txt")"

run=$work/run
mkdir -p "$run" "$work/home"
chmod 700 "$work/home"  # also the desktop program's runtime folder
cp "$prefix"/share/kelta/examples/* "$run/"
cd "$run"
clean_env=(env -i "PATH=/usr/bin:/bin" "HOME=$work/home" "LANG=C.UTF-8")

"${clean_env[@]}" "$prefix/bin/kelta-cli" --version | grep -x "kelta-cli [0-9.]*" >/dev/null || fail "kelta-cli --version"
"${clean_env[@]}" "$prefix/bin/kelta-cli" close --ring ring.opt >close.txt || fail "kelta-cli close"
# The example ring's tunes as the guide gives them.
grep -q "Qx\*Nper=2.5092" close.txt || fail "kelta-cli close printed: $(cat close.txt)"
# The manual pages as man shows them, and what groff warns about them.
show_page() { zcat "$1" | groff -man -Tutf8 -P-cbou -rLL=100n 2>/dev/null; }
man_warnings() { zcat "$1" | groff -man -Tutf8 -ww -z 2>&1; }
page=$prefix/share/man/man1/kelta-cli.1.gz
show_page "$page" | grep "close4d" >/dev/null || fail "the manual page of kelta-cli lacks close4d"
[ -z "$(man_warnings "$page")" ] || fail "groff warns on kelta-cli.1: $(man_warnings "$page")"

if [ "$gui" = ON ]; then
  # kelta-cli plot runs in kelta-cli-plot of the helper folder.
  "${clean_env[@]}" QT_QPA_PLATFORM=offscreen "$prefix/bin/kelta-cli" plot betas --ring ring.opt -o betas.png ||
    fail "kelta-cli plot"
  [ "$(head -c 8 betas.png | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "betas.png is no PNG"

  "${clean_env[@]}" "$prefix/bin/kelta" -F ring.opt ring.dat '*' y n '#' 0 y || fail "kelta -F"
  grep -q "START	  0.00	502.207	" ring.dat || fail "kelta -F wrote: $(head -3 ring.dat)"
  "${clean_env[@]}" "$prefix/bin/kelta" --help | grep "^  -W \[FILTER MATCH OMIT\]" >/dev/null || fail "kelta --help"
  page=$prefix/share/man/man1/kelta.1.gz
  show_page "$page" | grep "BATCH OPTIONS" >/dev/null || fail "the manual page of kelta lacks its batch options"
  [ -z "$(man_warnings "$page")" ] || fail "groff warns on kelta.1: $(man_warnings "$page")"

  # The desktop program starts in place of kelta (the same process) and keeps running.
  "${clean_env[@]}" QT_QPA_PLATFORM=offscreen "XDG_RUNTIME_DIR=$work/home" "$prefix/bin/kelta" ring.opt \
    >desktop.log 2>&1 &
  desktop=$!
  running=""
  for _ in $(seq 50); do
    running=$(readlink "/proc/$desktop/exe" || true)
    [ "$running" = "$prefix/libexec/kelta/kelta-desktop" ] && break
    sleep 0.1
  done
  [ "$running" = "$prefix/libexec/kelta/kelta-desktop" ] || fail "kelta became '$running': $(cat desktop.log)"
  sleep 1
  kill -0 "$desktop" 2>/dev/null || fail "the desktop program ended at its start: $(cat desktop.log)"
  kill "$desktop"
  wait "$desktop" 2>/dev/null || true
  desktop=""

  if command -v update-mime-database >/dev/null; then
    # The install ran update-mime-database over the prefix: the file type was read.
    grep -q "text/x-kelta-lattice:\*\.opt" "$prefix/share/mime/globs2" || fail "no *.opt in the MIME database"
  fi
fi

if [ -n "$python" ]; then
  site=$prefix/lib/python3/dist-packages
  [ -f "$site/kelta/__init__.py" ] || fail "no module in $site"
  "${clean_env[@]}" "PYTHONPATH=$site" "$python" - "$prefix" <<'EOF' || fail "import kelta"
import os, sys
import kelta
prefix = sys.argv[1]
assert kelta.__file__.startswith(prefix), kelta.__file__
ring = kelta.Lattice.read(os.path.abspath("ring.opt"), ring=True)
assert abs(ring.close().qx * 6 - 2.5092) < 1e-4  # six periods, as kelta-cli close printed
if os.path.exists(os.path.join(prefix, "libexec/kelta/kelta-cli-plot")):
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    ring.plot("betas", "module-betas.svg")
    assert open("module-betas.svg").read().startswith("<?xml")
EOF
fi
echo "installed into a temporary prefix and run from there"
