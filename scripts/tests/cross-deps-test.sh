#!/usr/bin/env bash
# The Windows prefix's bookkeeping, on a tiny fake package set in dry-run mode
# (no network, nothing compiled): a key that did not change does nothing; a
# changed version or script, or a missing stamp, builds again and removes the
# old prefix; a file that does not match its .dsc stops the run with the
# package's name; --complete refuses a package without a recipe.
set -euo pipefail

source_script=$(readlink -f "${1:-$(dirname "$0")/../cross-deps}")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
script=$root/cross-deps
cp "$source_script" "$script"
sources=$root/sources
mkdir -p "$sources"
export VESKA_CROSS_CACHE=$root/cache VESKA_CROSS_SOURCES=$sources VESKA_CROSS_DRY_RUN=1
export VESKA_CROSS_PACKAGES="opus libogg nolib"

failures=0
check() {
  local what=$1
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}

# fake_package NAME VERSION: a .dsc and its one tarball.
fake_package() {
  local name=$1 version=$2 tarball=$1_$2.tar.xz
  rm -f "$sources/$1"_*
  echo "$name $version" >"$sources/$tarball"
  cat >"$sources/${name}_$version.dsc" <<DSC
Format: 3.0 (native)
Source: $name
Version: $version
Checksums-Sha256:
 $(sha256sum "$sources/$tarball" | cut -d' ' -f1) $(stat -c %s "$sources/$tarball") $tarball
DSC
}
fake_package opus 1.3-1
fake_package libogg 1.0-1
fake_package nolib 1-1

# run [ARGUMENTS]: runs the script; sets status, out (stdout), err, prefix (last line).
run() {
  status=0
  "$script" "$@" >"$root/out" 2>"$root/err" || status=$?
  out=$(cat "$root/out")
  err=$(cat "$root/err")
  prefix=$(tail -n 1 "$root/out")
}
built() { [[ $(grep -c '^build ' <<<"$out") -eq $1 ]]; }
prefixes() { [[ $(find "$VESKA_CROSS_CACHE" -maxdepth 1 -regextype egrep -regex '.*/[0-9a-f]{64}' | wc -l) -eq $1 ]]; }

run
check "first run succeeds" test "$status" -eq 0
check "first run builds both packages with a recipe" built 2
check "first run builds opus at its version" grep -qx 'build opus 1.3-1' <<<"$out"
check "the package without a recipe is named" grep -q 'no recipe yet for nolib' <<<"$err"
check "the stamp is written" test -f "$prefix/.stamp"
check "the work folder is removed" test ! -e "$VESKA_CROSS_CACHE/work"
check "build-times.tsv holds a line per build" test "$(grep -cE '^(opus|libogg)	' "$prefix/build-times.tsv")" -eq 2
first=$prefix

# Each row: what changes, then whether the key changes.
cases=(
  "nothing|same"
  "rm -f $first/.stamp|same"
  "fake_package opus 1.3-2|new"
  "echo '# another recipe' >>$script|new"
)
for row in "${cases[@]}"; do
  change=${row%|*} key=${row#*|}
  before=$prefix
  eval "${change/nothing/:}"
  run
  check "[$change] succeeds" test "$status" -eq 0
  if [[ $change == nothing ]]; then
    check "[$change] builds nothing" built 0
  else
    check "[$change] builds again" built 2
  fi
  check "[$change] the stamp is there" test -f "$prefix/.stamp"
  check "[$change] one prefix is left" prefixes 1
  if [[ $key == same ]]; then
    check "[$change] keeps the key" test "$prefix" = "$before"
  else
    check "[$change] makes a new key" test "$prefix" != "$before"
  fi
done

# A tarball that is not the one its .dsc names.
echo tampered >>"$sources/libogg_1.0-1.tar.xz"
run
check "a bad checksum fails" test "$status" -ne 0
check "a bad checksum names the package and file" grep -q 'libogg: libogg_1.0-1.tar.xz has SHA-256' <<<"$err"
check "a bad checksum builds nothing" built 0
fake_package libogg 1.0-1

run --complete
check "--complete refuses a package without a recipe" test "$status" -ne 0
check "--complete names what is missing" grep -q "nolib" <<<"$err"
VESKA_CROSS_PACKAGES="opus libogg" run --complete
check "--complete succeeds when every package has a recipe" test "$status" -eq 0

# Through apt: a package none of whose listed versions the mirror serves is
# taken from the archive's current release ("stable" of the system's release
# entry), said aloud; when that has none either, the run stops naming it. The
# fake apt serves "opus 2-1" from the current release only, and 1-1 not at all.
mirror=$root/mirror
mkdir -p "$root/bin" "$mirror"
(sources=$mirror && fake_package opus 2-1)
cat >"$root/apt-sources" <<'SOURCES'
Types: deb-src
URIs: http://archive.example/debian-security
Suites: oldname-security
Components: main

Types: deb-src
URIs: http://archive.example/debian
Suites: oldname oldname-updates
Components: main
Signed-By: /usr/share/keyrings/example.gpg
SOURCES
cat >"$root/bin/apt-cache" <<'FAKE'
#!/usr/bin/env bash
[[ "$*" == *"Dir::State::Lists="* ]] && current=yes
[[ -n "$current" && -z "${FAKE_CURRENT_EMPTY:-}" ]] && echo "Version: 2-1" || echo "Version: 1-1"
FAKE
cat >"$root/bin/apt-get" <<FAKE
#!/usr/bin/env bash
[[ "\$*" == *" update "* || "\$*" == *" update" ]] && exit 0
[[ "\$*" == *"opus=2-1"* ]] || { echo "E: Failed to fetch: 404  Not Found"; exit 100; }
cp "$mirror"/opus_2-1* .
FAKE
chmod +x "$root/bin/apt-cache" "$root/bin/apt-get"
through_apt() {
  PATH=$root/bin:$PATH VESKA_APT_SOURCES=$root/apt-sources VESKA_CROSS_SOURCES= VESKA_CROSS_PACKAGES=opus run "$@"
}
through_apt
check "the current release's version is taken" grep -qx 'build opus 2-1' <<<"$out"
check "taking it is said" grep -q "opus: the mirror serves none of 1-1, taking the archive's current release, 2-1" <<<"$err"
entry=$VESKA_CROSS_CACHE/apt/sources/current.sources
check "the current release's entry is the release entry's archive" grep -qx 'URIs: http://archive.example/debian' "$entry"
check "with the suite stable" grep -qx 'Suites: stable' "$entry"
check "and its key" grep -qx 'Signed-By: /usr/share/keyrings/example.gpg' "$entry"
check "and nothing of the security entry" test "$(grep -c '^URIs:' "$entry")" -eq 1
rm -rf "$VESKA_CROSS_CACHE/downloads/opus"
FAKE_CURRENT_EMPTY=1 through_apt
check "no version on the mirror fails" test "$status" -ne 0
check "no version on the mirror names the package" grep -q 'opus: apt-get source failed for every version' <<<"$err"

if ((failures > 0)); then
  echo "$failures checks failed" >&2
  exit 1
fi
echo "cross-deps: every check passed"
