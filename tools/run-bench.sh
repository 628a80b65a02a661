#!/usr/bin/env bash
# Runs every benchmark program of the release build; each prints its own result lines.
set -euo pipefail
build=$1
bin=$build/bin
data=$build/benchdata
mkdir -p "$data"
if [ ! -e "$data/law.mdb" ]; then
    echo "generating the benchmark database (100000 laws) ..."
    "$bin/make_lawdb" --count 100000 "$data/law.mdb"
fi
export QT_QPA_PLATFORM=offscreen
export LEX_BENCH_DB="$data/law.mdb"
for b in "$bin"/bench_*; do
    [ -x "$b" ] || continue
    "$b"
done
