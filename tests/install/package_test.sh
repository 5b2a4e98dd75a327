#!/usr/bin/env bash
# Builds the Debian package of the build with cpack, lists its contents and checks what it holds
# and what it depends on.
#
#   package_test.sh BUILD_DIR PYTHON(ON|OFF) GUI(ON|OFF)
set -euo pipefail
# A grep after a pipe reads to the end (no -q): under pipefail a writer cut off early would fail.
build=$1 python=$2 gui=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack"
}
debs=("$work"/kelta_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single kelta_*.deb: ${debs[*]}"
deb=${debs[0]}
dpkg-deb --info "$deb" | sed -n '/Package:/,$p'
dpkg-deb --contents "$deb" | tee "$work/contents.txt"
awk '{print $6}' "$work/contents.txt" >"$work/paths.txt"

expected=(./usr/bin/kelta-cli ./usr/share/man/man1/kelta-cli.1.gz ./usr/share/kelta/examples/ring.opt
  ./usr/share/doc/kelta/guide/README.md ./usr/share/doc/kelta/guide/images/closed.png)
if [ "$gui" = ON ]; then
  expected+=(./usr/bin/kelta ./usr/libexec/kelta/kelta-desktop ./usr/libexec/kelta/kelta-cli-plot
    ./usr/share/man/man1/kelta.1.gz ./usr/share/applications/kelta.desktop
    ./usr/share/icons/hicolor/scalable/apps/kelta.svg ./usr/share/mime/packages/kelta.xml)
fi
if [ "$python" = ON ]; then
  expected+=(./usr/lib/python3/dist-packages/kelta/__init__.py)
  # Where the module finds the plot program, when there is one.
  if [ "$gui" = ON ]; then expected+=(./usr/lib/python3/dist-packages/kelta/_build.py); fi
  grep -q "^./usr/lib/python3/dist-packages/kelta/_kelta\.cpython-.*\.so$" "$work/paths.txt" ||
    fail "no extension module"
  dpkg-deb --info "$deb" | grep " postinst " >/dev/null || fail "no postinst to byte-compile the module"
fi
for path in "${expected[@]}"; do
  grep -qxF -- "$path" "$work/paths.txt" || fail "the package lacks $path"
done
# The caches are the system's to build (triggers), and the programs are stripped.
if grep -E "share/mime/(mime\.cache|globs2?)$|mimeinfo\.cache$" "$work/paths.txt"; then
  fail "the package holds a cache of the installing machine"
fi
dpkg-deb -x "$deb" "$work/root"
file "$work/root/usr/bin/kelta-cli" | grep ", stripped" >/dev/null || fail "kelta-cli is not stripped"

depends=$(dpkg-deb -f "$deb" Depends)
required=(libc6)
if [ "$gui" = ON ]; then required+=(libqt6widgets6 libqt6svg6 qt6-qpa-plugins fonts-liberation2); fi
if [ "$python" = ON ]; then required+=(python3-numpy "python3 (>="); fi
for package in "${required[@]}"; do
  [[ "$depends" == *"$package"* ]] || fail "Depends lacks $package: $depends"
done
echo "Depends: $depends"
