#!/usr/bin/env bash
# scripts/setup-machine --dry-run on Debian releases other than this one: a
# package database and an archive (dpkg-query and apt-cache answering from a
# table) where the default clang is another version. It must pick the
# libFuzzer run-time of the clang that "clang" is. apt-get and sudo are
# replaced by programs that fail, so nothing is ever installed. cpp-httplib's
# source for the Windows builds is there unless a case says otherwise.
#   setup_machine_test.sh PATH/TO/setup-machine
set -euo pipefail
setup=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT

# dpkg-query -W -f=FORMAT PACKAGE: every package is installed but those in
# STUB_MISSING (ALL: none is); the installed clang depends on STUB_CLANG_DEPENDS.
cat >"$stubs/dpkg-query" <<'EOF'
#!/usr/bin/env bash
format=${2#-f=} package=$3
case " $STUB_MISSING " in *" $package "* | *" ALL "*) exit 1 ;; esac
case $format in
  '${Status}') printf 'install ok installed' ;;
  '${Depends}') printf '%s' "$STUB_CLANG_DEPENDS" ;;
esac
EOF
# apt-cache depends clang | apt-cache show PACKAGE: the archive's clang depends
# on clang-STUB_ARCHIVE_CLANG; STUB_ARCHIVE lists what else the archive has.
cat >"$stubs/apt-cache" <<'EOF'
#!/usr/bin/env bash
case $1 in
  depends) printf 'clang\n  Depends: clang-%s\n  Breaks: <clang-3.2>\n' "$STUB_ARCHIVE_CLANG" ;;
  show) case " $STUB_ARCHIVE " in *" $2 "*) exit 0 ;; *) exit 100 ;; esac ;;
esac
EOF
for refused in apt-get sudo; do
  printf '#!/bin/sh\necho "%s must not run in a dry run" >&2\nexit 99\n' "$refused" >"$stubs/$refused"
done
chmod +x "$stubs"/*
mkdir "$stubs/httplib"
touch "$stubs/httplib/httplib.h"
export EQ_HTTPLIB_SOURCE_DIR=$stubs/httplib

failures=0
# what | missing | installed clang's depends | archive's clang | archive has | words expected | words refused
check() {
  local what=$1 output before=$failures
  output=$(PATH="$stubs:$PATH" STUB_MISSING=$2 STUB_CLANG_DEPENDS=$3 STUB_ARCHIVE_CLANG=$4 \
    STUB_ARCHIVE=$5 bash "$setup" --dry-run 2>&1) || {
    echo "FAIL $what: exit $?: $output"
    failures=$((failures + 1))
    return
  }
  local word
  for word in $6; do
    if [[ " $output " != *" $word "* ]]; then
      echo "FAIL $what: '$word' not in: $output"
      failures=$((failures + 1))
    fi
  done
  for word in $7; do
    if [[ " $output " == *" $word "* ]]; then
      echo "FAIL $what: '$word' in: $output"
      failures=$((failures + 1))
    fi
  done
  if [ "$failures" -eq "$before" ]; then
    echo "ok   $what: ${output:-nothing to install}"
  fi
}

check "fresh machine, default clang 19" \
  ALL "" 19 "libclang-rt-19-dev" \
  "clang clang-19 libclang-rt-19-dev cmake wine64" "libclang-rt-14-dev"
check "clang 16 installed, its run-time missing, default now 19" \
  "libclang-rt-16-dev" "clang-16 (>= 16~)" 19 "libclang-rt-16-dev libclang-rt-19-dev" \
  "libclang-rt-16-dev" "clang clang-19 libclang-rt-19-dev cmake"
check "everything installed" \
  "" "clang-14 (>= 14~)" 14 "libclang-rt-14-dev" \
  "" "clang libclang-rt-14-dev setup:"
check "run-time still inside clang-11 (no package of its own)" \
  ALL "" 11 "" \
  "clang clang-11" "libclang-rt-11-dev libclang-rt-14-dev"
EQ_HTTPLIB_SOURCE_DIR=$stubs/no-httplib check "everything installed but cpp-httplib's source" \
  "" "clang-14 (>= 14~)" 14 "libclang-rt-14-dev" \
  "cpp-httplib" "libclang-rt-14-dev install"

if [ "$failures" -ne 0 ]; then
  echo "$failures failures"
  exit 1
fi
