#!/usr/bin/env bash
# The tool and the filter as a user gets them: installed with cmake
# --install into a prefix (through DESTDIR as well), or unpacked from the
# Debian package cpack makes, then run from another folder with nothing
# set: the installed tool finds its effect library from its own location
# and renders what the built tool renders, byte for byte; its man pages and
# bash completion are there and work; ffmpeg runs the installed filter.
#   InstallTest.sh install|package BUILD_DIR SAMPLE_MAKER BUILT_TOOL
set -euo pipefail
mode=$1 build=$2 sample_maker=$3 built_tool=$4

scratch=$(mktemp -d "${TMPDIR:-/tmp}/duskara-install-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Only a PATH and a HOME of the test's own: no LD_LIBRARY_PATH, no
# FREI0R_PATH, no presets of the user's.
home=$scratch/home
mkdir -p "$home"
clean() { env -i PATH=/usr/bin:/bin HOME="$home" LC_ALL=C "$@"; }

case $mode in
  install)
    # A prefix with a space in it, reached through DESTDIR as well.
    prefix="$scratch/the prefix"
    cmake --install "$build" --prefix "$prefix" >/dev/null
    DESTDIR="$scratch/dest" cmake --install "$build" --prefix /opt/duskara >/dev/null
    cmp "$prefix/bin/duskara" "$scratch/dest/opt/duskara/bin/duskara" ||
      fail "DESTDIR install differs"
    [ -f "$scratch/dest/opt/duskara/lib/duskara/libduskara.so" ] || fail "DESTDIR: no effect library"
    ;;
  package)
    (cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack failed"
    debs=("$scratch"/package/duskara_*_amd64.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no duskara_VERSION_amd64.deb"
    deb=${debs[0]}
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ $depends == *libopenimageio* && $depends == *libstdc++* ]] ||
      fail "dependencies not found by dpkg-shlibdeps: $depends"
    dpkg-deb -x "$deb" "$scratch/root"
    prefix=$scratch/root/usr
    if command -v lintian >/dev/null; then
      # Errors fail; warnings are printed.
      report=$(lintian --allow-root "$deb" 2>&1 || true)
      echo "$report"
      if grep -q '^E:' <<<"$report"; then fail "lintian reports errors"; fi
    fi
    ;;
  *) fail "mode install or package" ;;
esac

for part in bin/duskara lib/duskara/libduskara.so lib/frei0r-1/duskara.so \
  share/man/man1/duskara.1.gz share/man/man1/duskara-render.1.gz \
  share/bash-completion/completions/duskara share/doc/duskara/README.md \
  share/doc/duskara/copyright share/doc/duskara/changelog.gz \
  share/kdenlive/effects/frei0r_duskara.xml share/shotcut/qml/filters/duskara/meta.qml \
  share/shotcut/qml/filters/duskara/ui.qml; do
  [ -f "$prefix/$part" ] || fail "not installed: $part"
done

# The Python module, where the build has one: in the prefix's site folder
# (Debian's for /usr), imported by Debian's python3 from there, and in the
# package with python3 and numpy among its dependencies.
if compgen -G "$build/python/duskara*.so" >/dev/null; then
  if [ "$mode" = package ]; then
    site=$prefix/lib/python3/dist-packages
    [[ $depends == *python3-numpy* && $depends == *"python3 ("* ]] ||
      fail "the package does not depend on python3 and python3-numpy: $depends"
  else
    site=$prefix/lib/python3.$(/usr/bin/python3 -c 'import sys; print(sys.version_info.minor)')/dist-packages
  fi
  compgen -G "$site/duskara*.so" >/dev/null || fail "the Python module is not in $site"
  clean env PYTHONPATH="$site" /usr/bin/python3 -c 'import duskara; assert duskara.__file__.startswith(__import__("sys").argv[1])' "$site" ||
    fail "the installed Python module does not import"
fi

work=$scratch/work
mkdir -p "$work"
cd "$work"
"$sample_maker" sample.png >/dev/null

# The installed tool renders as the built one does, byte for byte.
clean "$prefix/bin/duskara" render sample.png installed.png --tones pentone --blend 25 ||
  fail "the installed tool did not render"
"$built_tool" render sample.png built.png --tones pentone --blend 25
cmp installed.png built.png || fail "the installed tool renders otherwise"

# --version: the tool's version, the installed effect library's (as the
# effect reports it, the same number), OpenImageIO's and OpenColorIO's.
version=$(clean "$prefix/bin/duskara" --version)
tool_version=$(sed -n '1s/^duskara \([0-9]*\.[0-9]*\.[0-9]*\)$/\1/p' <<<"$version")
[ -n "$tool_version" ] || fail "--version's first line: $version"
grep -qxF "effect library $prefix/lib/duskara/libduskara.so: $tool_version (version word 755200)" \
  <<<"$version" || fail "--version's effect library: $version"
grep -qx "OpenImageIO [0-9][0-9.]*" <<<"$version" || fail "--version's OpenImageIO: $version"
grep -qx "OpenColorIO [0-9][0-9.]*" <<<"$version" || fail "--version's OpenColorIO: $version"
[ "$(wc -l <<<"$version")" -eq 4 ] || fail "--version: $version"
if [ "$mode" = package ]; then
  [ "$(basename "$deb")" = "duskara_${tool_version}_amd64.deb" ] ||
    fail "the package's version: $(basename "$deb"), the tool's $tool_version"
fi

# man finds the pages under the prefix.
page=$(clean env MANPATH="$prefix/share/man" MANWIDTH=80 man duskara-render 2>/dev/null) ||
  fail "man duskara-render"
grep -q "duskara render" <<<"$page" || fail "the render page: $page"

# Completion: commands, options, tone modes and preset names.
complete_words() {
  clean bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _duskara
    printf "%s\n" "${COMPREPLY[@]}" | sort' \
    complete "$prefix/share/bash-completion/completions/duskara" "$@"
}
export PATH
got=$(complete_words "$prefix/bin/duskara" re)
[ "$got" = render ] || fail "completing re: $got"
got=$(complete_words "$prefix/bin/duskara" render --bl)
[ "$got" = --blend ] || fail "completing --bl: $got"
got=$(complete_words "$prefix/bin/duskara" render --tones "")
[ "$got" = "$(printf 'duotone\npentone\nsolid\ntritone')" ] || fail "completing --tones: $got"
got=$(complete_words "$prefix/bin/duskara" sheet --preset se)
[ "$got" = "$(printf 'selenium\nsepia')" ] || fail "completing --preset se: $got"

# ffmpeg runs the installed filter, found through FREI0R_PATH, as the
# tool renders the same controls.
clean ffmpeg -nostdin -hide_banner -loglevel error -y -i sample.png -vf format=rgba \
  -pix_fmt rgba seen.png
clean env FREI0R_PATH="$prefix/lib/frei0r-1" ffmpeg -nostdin -hide_banner -loglevel error -y \
  -i sample.png -vf "format=rgba,frei0r=duskara:pentone|#FFF0C0|#E0A060|#A04040|#402050|#100010|0.25" \
  -pix_fmt rgba filtered.png || fail "ffmpeg did not run the installed filter"
clean "$prefix/bin/duskara" render seen.png reference.png --tones pentone --highlights '#FFF0C0' \
  --brights '#E0A060' --midtones '#A04040' --darktones '#402050' --shadows '#100010' --blend 25
clean idiff -q -fail 0 -warn 0 filtered.png reference.png >/dev/null ||
  fail "the installed filter renders otherwise"
echo "ok: $mode"
