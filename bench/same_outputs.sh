#!/usr/bin/env bash
# Two builds of framelint, run on the same files under the same switches, must
# print the same: standard output, standard error and exit status, compared
# byte for byte (the CPU-time lines and the tally's seconds aside, which differ
# from run to run).
# Made for changes that move code without changing what it does: build the
# commit before the change as the reference, then
#
#   bash bench/same_outputs.sh REFERENCE_BINARY NEW_BINARY [FILE_OR_DIR...]
#
# (default: tests/data and fuzz/regressions). Besides each file under each
# switch set: --fix on a copy of each file (the files it leaves compared too),
# --db on a fresh record per build, run twice over the whole set, and --jobs 2
# over the whole set. Prints each difference and a count; the status is 1 when
# any run differs.
set -uo pipefail
[ $# -ge 2 ] || { sed -n '2,15p' "$0" >&2; exit 2; }
ref=$(realpath "$1") new=$(realpath "$2")
shift 2
here=$(cd "$(dirname "$0")/.." && pwd)
[ $# -gt 0 ] || set -- "$here/tests/data" "$here/fuzz/regressions"

switch_sets=("" "-c" "-c --json" "-c -p" "--summary" "-v" "-vv" "-e" "-s" "-sf")
fix_sets=("--fix" "--fix --json" "--fix -p" "--fix --no-backup --add-xing" "--fix --summary --keep-times")
whole_sets=("--jobs 2 -r" "--jobs 2 -r -c --json" "--jobs 2 -r --summary" "--jobs 2 -r -c -p -v")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # BINARY NAME SWITCHES ARGS...: output in $work/NAME.{out,err,rc}
    local binary=$1 name=$2 switches=$3
    shift 3
    (cd "$work" && timeout 60 "$binary" $switches "$@" >"$name.out" 2>"$name.err"; echo $? >"$name.rc")
    sed -i -E -e '/^USER_TIME/d' -e '/^SYS_TIME/d' -e 's/ in [0-9.]+ s\)$/ in - s)/' "$work/$name.out" "$work/$name.err"
}

runs=0 differences=0
compare() {  # WHAT: the last ref and new runs
    runs=$((runs + 1))
    for part in out err rc; do
        if ! cmp -s "$work/ref.$part" "$work/new.$part"; then
            echo "differs: $1 ($part)"
            differences=$((differences + 1))
        fi
    done
}

# A copy of FILE in a folder of its own, the same path for both builds, so that
# names in the output (the backup's) read the same; what the run leaves there
# is kept in $work/NAME.left.
fix_run() {  # BINARY NAME SWITCHES FILE
    rm -rf "$work/fix" "$work/$2.left"
    mkdir "$work/fix"
    cp -p "$4" "$work/fix/song.mp3"
    run "$1" "$2" "$3" "$work/fix/song.mp3"
    mv "$work/fix" "$work/$2.left"
}

while IFS= read -r -d '' file; do
    for switches in "${switch_sets[@]}"; do
        run "$ref" ref "$switches" "$file"
        run "$new" new "$switches" "$file"
        compare "framelint $switches $file"
    done
    for switches in "${fix_sets[@]}"; do
        fix_run "$ref" ref "$switches" "$file"
        fix_run "$new" new "$switches" "$file"
        compare "framelint $switches $file"
        # Names, modes and contents; the times too where they are to be kept.
        format='%n %a %s'
        [[ $switches == *--keep-times* ]] && format='%n %a %s %Y'
        if ! diff -r "$work/ref.left" "$work/new.left" >/dev/null ||
           [ "$(cd "$work/ref.left" && stat -c "$format" *)" != "$(cd "$work/new.left" && stat -c "$format" *)" ]; then
            echo "differs: framelint $switches $file (files written)"
            differences=$((differences + 1))
        fi
    done
    run "$ref" ref "--fix -" <"$file"
    run "$new" new "--fix -" <"$file"
    compare "framelint --fix - < $file"
done < <(find "$@" -type f -print0 | sort -z)

for switches in "${whole_sets[@]}"; do
    run "$ref" ref "$switches" "$@"
    run "$new" new "$switches" "$@"
    compare "framelint $switches $*"
done

# A fresh record for each build; the second run checks against the first's.
for round in first second; do
    run "$ref" ref "-r --summary --db $work/ref.db" "$@"
    run "$new" new "-r --summary --db $work/new.db" "$@"
    sed -i "s|$work/ref.db|RECORD|g" "$work/ref.out" "$work/ref.err"
    sed -i "s|$work/new.db|RECORD|g" "$work/new.out" "$work/new.err"
    compare "framelint -r --summary --db ($round run) $*"
done
run "$ref" ref "-r -c --json --jobs 2 --db $work/ref.db" "$@"
run "$new" new "-r -c --json --jobs 2 --db $work/new.db" "$@"
compare "framelint -r -c --json --jobs 2 --db (third run) $*"

echo "$runs runs, $differences differences"
[ "$differences" -eq 0 ]
