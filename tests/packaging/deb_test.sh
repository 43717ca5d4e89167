#!/usr/bin/env bash
# Builds the Debian package of a build tree, unpacks it into a scratch root and
# checks what it installs: the programs run, the manual pages render, the
# completion completes, the desktop entry validates, the udev rule and the
# examples are there, and Depends names the Qt runtime.
#   deb_test.sh BUILD_DIR [CPACK]
set -uo pipefail
build=$1
cpack=${2:-cpack}
work=$(mktemp -d "${TMPDIR:-/tmp}/tessvane-deb-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" >"$work/out" 2>&1 || { fail "$what"; sed 's/^/    /' "$work/out" >&2; }; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
}
deb=$(ls "$work"/pkg/tessvane_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "FAIL: no tessvane_*.deb made" >&2; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x" >&2; exit 1; }

# The file list.
for f in usr/bin/tessvane usr/bin/tessvane-cli usr/bin/tessvane-sim usr/bin/tessvane-dap \
         usr/share/man/man1/tessvane.1.gz usr/share/man/man1/tessvane-cli.1.gz usr/share/man/man1/tessvane-sim.1.gz \
         usr/share/man/man1/tessvane-dap.1.gz \
         usr/share/applications/tessvane.desktop \
         usr/share/icons/hicolor/scalable/apps/tessvane.svg usr/share/icons/hicolor/64x64/apps/tessvane.png \
         usr/share/bash-completion/completions/tessvane-cli \
         usr/lib/udev/rules.d/70-tessvane.rules \
         usr/share/doc/tessvane/README.md usr/share/doc/tessvane/copyright usr/share/doc/tessvane/changelog.gz \
         usr/share/doc/tessvane/examples/README.md usr/share/doc/tessvane/examples/first.isa \
         usr/share/doc/tessvane/examples/x16.isa usr/share/doc/tessvane/examples/x32.isa; do
  [ -f "$root/$f" ] || fail "missing /$f"
done
for p in tessvane tessvane-cli tessvane-sim tessvane-dap; do
  [ -x "$root/usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
done

# The Python module, when the build has it: in the system's Python path, and
# it connects to the simulated target.
if ls "$build"/python/tessvane.*.so >/dev/null 2>&1; then
  module=$(ls "$root"/usr/lib/python3/dist-packages/tessvane.*.so 2>/dev/null | head -n 1)
  [ -n "$module" ] || fail "missing /usr/lib/python3/dist-packages/tessvane.*.so"
  check "python3 -c 'import tessvane'" env PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
    'import tessvane; assert tessvane.connect("sim").cpus == [1, 2, 5]'
fi

# Control fields: the Qt 6 runtime and the platform plugins in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libqt6serialport6 libqt6core6 qt6-qpa-plugins; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib"
done
[ "$(dpkg-deb -f "$deb" Package)" = tessvane ] || fail "package name"
if dpkg-deb -f "$deb" Description | grep -q ';'; then fail "Description holds a ';': $(dpkg-deb -f "$deb" Description)"; fi

# The copyright file is machine-readable; the changelog is a Debian changelog
# whose newest entry is this version.
head -n 1 "$root/usr/share/doc/tessvane/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
version=$(dpkg-deb -f "$deb" Version)
if command -v dpkg-parsechangelog >/dev/null; then
  logged=$(gzip -dc "$root/usr/share/doc/tessvane/changelog.gz" >"$work/changelog" &&
           dpkg-parsechangelog -l "$work/changelog" -S Version)
  [ "$logged" = "$version" ] || fail "the changelog's newest entry is '$logged', the package is $version"
fi

# lintian: any error fails (warnings and notes are printed).
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.out" 2>&1
  grep -v 'running with root privileges' "$work/lintian.out" | sed 's/^/    lintian: /'

  if grep -q '^E: ' "$work/lintian.out"; then fail "lintian reports errors"; fi
fi

# Every program answers --help and --version; each page renders with man -l,
# has its extra sections and names every option --help names.
for p in tessvane tessvane-cli tessvane-sim tessvane-dap; do
  bin=$root/usr/bin/$p
  check "$p --help" "$bin" --help
  grep -q "^Usage: $p" "$work/out" || fail "$p --help has no usage line"
  help=$(cat "$work/out")
  check "$p --version" "$bin" --version
  grep -qx "$p [0-9][0-9.]*" "$work/out" || fail "$p --version says: $(cat "$work/out")"
  page=$root/usr/share/man/man1/$p.1.gz
  MANWIDTH=100 MANPAGER=cat man -l "$page" >"$work/man.txt" 2>"$work/man.err" || fail "man -l $p.1.gz: $(cat "$work/man.err")"
  sections=(NAME SYNOPSIS DESCRIPTION DEVICES "EXIT STATUS" EXAMPLES "SEE ALSO")
  [ "$p" = tessvane-sim ] || sections+=(FILES)
  for section in "${sections[@]}"; do
    grep -q "^$section" "$work/man.txt" || fail "$p.1 has no $section section"
  done
  if [ "$p" != tessvane-sim ]; then
    for device in sim:FILE rfc2217:HOST:PORT tcp:HOST:PORT tty:PATH /dev/; do
      sed -n '/^DEVICES/,/^[A-Z]/p' "$work/man.txt" | grep -qF -- "$device" || fail "$p.1 DEVICES lacks $device"
    done
  fi
  if [ "$p" != tessvane-sim ]; then
    sed -n '/^FILES/,/^[A-Z]/p' "$work/man.txt" | grep -qF XDG_CONFIG_HOME || fail "$p.1 FILES does not say where XDG_CONFIG_HOME puts the settings"
  fi
  for option in $(grep -oE -- '--[a-z][a-z-]+' <<<"$help" | sort -u); do
    grep -q -- "$option" "$work/man.txt" || fail "$p.1 does not mention $option that --help shows"
  done
done

# The exit codes tessvane-cli returns (ExitCode in cli/cli.h) are each in its
# EXIT STATUS.
codes=$(sed -n '/^enum ExitCode/,/^};/p' "$(dirname "$0")/../../cli/cli.h" | grep -oE '= [0-9]+' | grep -oE '[0-9]+')
[ -n "$codes" ] || fail "no exit codes found in cli/cli.h"
MANWIDTH=100 MANPAGER=cat man -l "$root/usr/share/man/man1/tessvane-cli.1.gz" >"$work/man.txt" 2>/dev/null
for code in $codes; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' "$work/man.txt" | grep -qE "^ +$code( |$)" || fail "tessvane-cli.1 EXIT STATUS lacks $code"
done

# The desktop entry.
if command -v desktop-file-validate >/dev/null; then
  check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/tessvane.desktop"
fi
grep -qx 'Exec=tessvane' "$root/usr/share/applications/tessvane.desktop" || fail "desktop entry Exec"

# The udev rule: FTDI's vendor id, the dialout group and the seat's user, no
# access for others; every line that sets an owner or mode is about the serial
# nodes of the known bridges only (not the USB devices, which JTAG tools own);
# numbered below 73 so that the uaccess tag takes effect.
rule=$root/usr/lib/udev/rules.d/70-tessvane.rules
grep -q 'idVendor}=="0403"' "$rule" || fail "udev rule does not match vendor 0403"
grep -q 'GROUP="dialout"' "$rule" || fail "udev rule does not give the dialout group"
grep -q 'TAG+="uaccess"' "$rule" || fail "udev rule does not give the seat's user access"
if grep -v '^#' "$rule" | grep -qE 'MODE="0?[0-7][0-7][1-7]"'; then fail "udev rule opens the device to everyone"; fi
while read -r line; do
  for key in 'SUBSYSTEM=="tty"' 'ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=='; do
    grep -qF "$key" <<<"$line" || fail "udev rule line without $key sets access: $line"
  done
done < <(grep -v '^#' "$rule" | grep -E 'GROUP|MODE|OWNER|uaccess')
for f in "$root"/usr/lib/udev/rules.d/*; do
  n=$(basename "$f" | grep -oE '^[0-9]+')
  [ -n "$n" ] && [ "$n" -lt 73 ] || fail "$(basename "$f") is not numbered below 73"
done

# The installed programs work from the unpacked root (the settings file goes
# beside the program there, inside the scratch root).
check "tessvane-cli --device sim connect" "$root/usr/bin/tessvane-cli" --device sim connect
grep -q '^CPU list: ' "$work/out" || fail "connect printed no CPU list: $(cat "$work/out")"
check "tessvane-sim --help" "$root/usr/bin/tessvane-sim" --help
check "decode with the installed example" "$root/usr/bin/tessvane-cli" decode "$root/usr/share/doc/tessvane/examples/first.isa" 3412
[ -s "$work/out" ] || fail "decode printed nothing"

# The completion, in a plain bash with the installed tool first on PATH.
complete_words() {
  PATH="$root/usr/bin:$PATH" bash -c '
    source "$1"
    COMP_LINE=$2; COMP_POINT=${#COMP_LINE}
    _tessvane_cli
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/tessvane-cli" "$1"
}
expect_completion() {
  local line=$1; shift
  local got
  got=$(complete_words "$line")
  for word in "$@"; do
    grep -qxF -- "$word" <<<"$got" || fail "completing '$line' does not offer '$word' (offers: $(tr '\n' ' ' <<<"$got"))"
  done
}
expect_completion "tessvane-cli " connect devices read save-object flash autorun debug perf-setup
expect_completion "tessvane-cli --de" --device
expect_completion "tessvane-cli --device " sim tcp: tty: rfc2217:
expect_completion "tessvane-cli --device rf" rfc2217:
expect_completion "tessvane-cli --device sim flash " ls put load rm erase
expect_completion "tessvane-cli --device sim delete 3 --" --yes
expect_completion "tessvane-cli read 3 --radix fl" float32 float64
expect_completion "tessvane-cli --device t" tcp: tty:
expect_completion "tessvane-cli help re" read regs
expect_completion "tessvane-cli --pro" --progress
expect_completion "tessvane-cli perf-setup 01 --s" --state --switching
[ -z "$(complete_words "tessvane-cli --device sim connect --nosuch")" ] || fail "completion offers an unknown option"

# A device prefix is completed without a blank after it (the rest of the
# word follows); a whole device name gets its blank. compopt is stood in for,
# as it works only inside a completion bash is running.
completion_adds_blank() {
  PATH="$root/usr/bin:$PATH" bash -c '
    nospace=no
    compopt() { [[ " $* " == *" -o nospace "* ]] && nospace=yes; return 0; }
    source "$1"
    COMP_LINE=$2; COMP_POINT=${#COMP_LINE}
    _tessvane_cli
    [ ${#COMPREPLY[@]} -eq 1 ] || { echo "offers ${COMPREPLY[*]}"; exit 0; }
    [ $nospace = no ] && echo blank || echo none' _ "$root/usr/share/bash-completion/completions/tessvane-cli" "$1"
}
for line in "tessvane-cli --device rfc" "tessvane-cli --device tc" "tessvane-cli --device tt"; do
  [ "$(completion_adds_blank "$line")" = none ] || fail "completing '$line': $(completion_adds_blank "$line")"
done
[ "$(completion_adds_blank "tessvane-cli --device si")" = blank ] || fail "completing 'sim' adds no blank"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
