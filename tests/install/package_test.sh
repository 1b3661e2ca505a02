#!/usr/bin/env bash
# What `cmake --install` and the Debian package put on a machine: the files
# an installed Murla needs, checked by the desktop's own validators
# (desktop-file-validate, appstreamcli, systemd-analyze), the launcher and
# the user unit naming the programs at the prefix they went to, and a .deb
# that holds exactly those files, depends on runtime libraries only,
# recommends a font for the interface's Chinese, and whose copyright and
# changelog lintian finds nothing to say about.
#
#   package_test.sh BUILD-DIR
set -uo pipefail
build="$1"
started=$SECONDS
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
check() { local what="$1"; shift; if "$@"; then pass "$what"; else fail "$what"; fi; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"

sizes=(16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256 512x512)
installed_files() {
  printf '%s\n' bin/murla bin/murla-workspace-server lib/murla/web-extensions/libmurla-web-process.so \
    share/applications/com.murla.desktop.desktop \
    share/metainfo/com.murla.desktop.metainfo.xml share/systemd/user/murla-workspace-server.service \
    share/doc/murla/copyright share/doc/murla/changelog.gz
  for size in "${sizes[@]}"; do echo "share/icons/hicolor/$size/apps/com.murla.desktop.png"; done
}
# validate FOLDER PREFIX: the validators on the launcher, metainfo and unit
# installed in FOLDER for PREFIX (the two differ for an unpacked package).
validate() {
  local prefix="$1" entry unit
  entry="$prefix/share/applications/com.murla.desktop.desktop"
  unit="$prefix/share/systemd/user/murla-workspace-server.service"
  check "desktop-file-validate accepts the launcher" desktop-file-validate "$entry"
  check "appstreamcli accepts the metainfo" appstreamcli validate --no-net --pedantic \
    "$prefix/share/metainfo/com.murla.desktop.metainfo.xml"
  # systemd-analyze also checks that the programs it names exist: where they
  # were unpacked, for a package.
  mkdir -p "$work/verify"
  sed "s|=$2/bin/|=$1/bin/|" "$unit" >"$work/verify/murla-workspace-server.service"
  check "systemd-analyze accepts the user unit" \
    env XDG_RUNTIME_DIR="$work/run" systemd-analyze --user verify "$work/verify/murla-workspace-server.service"
  check "the launcher starts the installed program" grep -qx "Exec=$2/bin/murla" "$entry"
  check "the launcher names the window's class" grep -qx "StartupWMClass=com.murla.desktop" "$entry"
  check "the launcher's icon is in the icon theme" grep -qx "Icon=com.murla.desktop" "$entry"
  check "the unit starts the installed server on loopback only" \
    bash -c 'grep "^ExecStart=" "$1" | grep -F " $2/bin/murla-workspace-server " | grep -qF -- "--listen 127.0.0.1:8765 "' \
    _ "$unit" "$2"
  local size
  for size in 16x16 48x48 256x256; do
    check "the $size icon is a $size PNG" bash -c \
      'file -b "$1" | grep -q "^PNG image data, ${2/x/ x }, 8-bit/color RGBA"' _ \
      "$prefix/share/icons/hicolor/$size/apps/com.murla.desktop.png" "$size"
  done
}

# --- cmake --install into a prefix of the user's kind (~/.local) ---
prefix="$work/home/.local"
if cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  pass "cmake --install into $prefix"
else
  fail "cmake --install"
  cat "$work/install.log"
fi
missing=""
while read -r f; do [[ -f "$prefix/$f" ]] || missing+=" $f"; done < <(installed_files)
check "every installed file is there${missing:+ (missing:$missing)}" test -z "$missing"
validate "$prefix" "$prefix"
check "the installed program answers --version" test "$("$prefix/bin/murla" --version)" = "Murla 0.0.77"

# --- the Debian package ---
if cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >"$work/cpack.log" 2>&1; then
  pass "cpack builds the Debian package"
else
  fail "cpack"
  cat "$work/cpack.log"
fi
deb="$(find "$work/packages" -maxdepth 1 -name 'murla_0.0.77_*.deb' -print -quit 2>/dev/null)"
check "the package is named murla_0.0.77_ARCH.deb" test -n "$deb"
if [[ -n "$deb" ]]; then
  check "the package is murla 0.0.77" test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
    "Package: murla Version: 0.0.77 "
  # The package's files: the installed set under /usr and nothing else.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\.\/usr\//, "", $6); print $6}' | sort >"$work/packaged"
  installed_files | sort >"$work/expected"
  check "the package holds exactly the installed files under /usr" diff "$work/expected" "$work/packaged"
  # Every dependency is a shared library or one of the runtime pieces loaded
  # by other means: no compiler, header package, test tool or audio server.
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  others="$(tr ',|' '\n' <<<"$depends" | sed 's/(.*)//; s/ //g' | grep -v '^$' |
    grep -vE '^lib[a-z0-9.+-]+[0-9]([a-z])?$|^libstdc\+\+6$|^libgcc-s1$|^libc6$' |
    grep -vxE 'pocketsphinx-en-us|gstreamer1\.0-pulseaudio|gstreamer1\.0-pipewire' | tr '\n' ' ')"
  check "the package depends on runtime libraries only${others:+ (also: $others)}" test -z "$others"
  check "the package needs the recogniser's model and the toolkit" bash -c \
    'grep -q "pocketsphinx-en-us" <<<"$1" && grep -q "libwebkit2gtk-4.1-0" <<<"$1" && grep -q "libsecret-1-0" <<<"$1"' \
    _ "$depends"
  check "the package recommends the web processes' sandbox" bash -c \
    'grep -q "bubblewrap" <<<"$1" && grep -q "xdg-dbus-proxy" <<<"$1"' _ "$(dpkg-deb -f "$deb" Recommends)"
  check "the package depends on no -dev package" bash -c '! grep -q -- "-dev" <<<"$1"' _ "$depends"
  check "the package installs no audio server" bash -c '! grep -qE "(^|[ ,|])(pulseaudio|pipewire-pulse)( |,|$)" <<<"$1"' \
    _ "$depends"
  recommends="$(dpkg-deb -f "$deb" Recommends)"
  echo "Recommends: $recommends"
  check "the package recommends the keyring and a font with Chinese characters" bash -c \
    'grep -q "gnome-keyring" <<<"$1" && grep -qE "(^|[ ,|])fonts-noto-cjk( |,|$)" <<<"$1"' _ "$recommends"
  # Every tag lintian has, the informational and pedantic ones too.
  lintian --display-info --pedantic --no-tag-display-limit "$deb" >"$work/lintian.txt" 2>&1
  echo "lintian: $(grep -c '^[EWIPX]: ' "$work/lintian.txt") tags"
  check "lintian finds nothing about the package's copyright and changelog" \
    bash -c '! grep -E "^[EWIPX]: [^ ]+ [^ ]*(copyright|changelog)" "$1"' _ "$work/lintian.txt"

  # Its programs run where they are unpacked, and its launcher and unit name /usr.
  dpkg-deb -x "$deb" "$work/root"
  validate "$work/root/usr" /usr
  check "the changelog is this version's" bash -c \
    'zcat "$1" | head -n 1 | grep -qx "murla (0.0.77) unstable; urgency=medium"' _ "$work/root/usr/share/doc/murla/changelog.gz"
  check "the packaged program answers --version" test "$("$work/root/usr/bin/murla" --version)" = "Murla 0.0.77"
  check "the packaged server answers --help" bash -c '"$1" --help | grep -q "^usage: murla-workspace-server"' _ \
    "$work/root/usr/bin/murla-workspace-server"
fi

echo "install.package: $failures failed checks in $((SECONDS - started)) s"
[[ "$failures" == 0 ]]
