#!/usr/bin/env bash
# --fix --restore-from on a small recorded library made with lame and twolame:
# a backup copy taken before the files were retagged, renamed and re-foldered;
# bit rot (times set back), a cut and a zeroed block in the live files. Each
# damaged file gets back its recorded audio and keeps its tags as they are now,
# the backup stays as it was, and a file with no good copy (missing, or itself
# rotten) is left as --fix alone leaves it.
#
# usage: tests/restore_check.sh FRAMELINT     (exit 77: lame, twolame, jq or python3 missing)
set -euo pipefail
framelint=$1
for tool in lame twolame jq python3; do
    command -v "$tool" >/dev/null || { echo "$tool not found: skipped"; exit 77; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/framelint-restore.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p lib/cbr lib/vbr lib/layer2 backup
fail() { echo "FAIL: $*" >&2; exit 1; }

# Sound to encode: 2.5 s of a different chord and noise for each file.
python3 - <<'PY'
import math, random, struct, wave
for i in range(12):
    rng = random.Random(i)
    with wave.open(f"s{i}.wav", "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
        frames = bytearray()
        for n in range(44100 * 5 // 2):
            v = 0.3 * math.sin(2 * math.pi * (220 + 40 * i) * n / 44100) + 0.1 * rng.uniform(-1, 1)
            frames += struct.pack("<hh", int(v * 20000), int(-v * 20000))
        w.writeframes(bytes(frames))
PY
for i in 0 1 2 3; do lame --quiet -b 128 -t "s$i.wav" "lib/cbr/c$i.mp3"; done      # CBR, no tag at all
for i in 4 5 6 7; do lame --quiet -V 4 "s$i.wav" "lib/vbr/v$i.mp3"; done           # LAME VBR
for i in 8 9 10 11; do twolame --quiet -b 192 "s$i.wav" "lib/layer2/l$i.mp3"; done  # Layer II
rm -f ./*.wav

"$framelint" --summary --db rec.db -r lib >/dev/null || fail "the new library is not clean"

# The backup, made now: other names, other folders.
n=0
while read -r f; do
    n=$((n + 1))
    mkdir -p "backup/disk$((n % 3))/album$((n % 2))"
    cp -p "$f" "backup/disk$((n % 3))/album$((n % 2))/track $n - $(basename "$f" .mp3) (copy).mp3"
done < <(find lib -name '*.mp3' | sort)
copy_of() { find backup -name "* - $1 (copy).mp3"; }

# Retagged since: an ID3v2.3 tag with a title and a cover picture before the
# audio, and an ID3v1 tag after it.
cat >retag.py <<'PY'
import os, struct, sys
def frame(fid, body): return fid.encode() + struct.pack(">I", len(body)) + b"\0\0" + body
def synchsafe(n): return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
cover = b"\x89PNG\r\n\x1a\n" + os.urandom(3000)
frames = frame("TIT2", b"\0New title") + frame("APIC", b"\0image/png\0\x03cover\0" + cover)
tag = b"ID3\x03\0\0" + synchsafe(len(frames) + 256) + frames + bytes(256)
v1 = b"TAG" + b"New title".ljust(30, b"\0") + bytes(30 + 30 + 4 + 30) + b"\xff"
p = sys.argv[1]
audio = open(p, "rb").read()
open(p, "wb").write(tag + audio + v1)
open(p + ".tags", "wb").write(tag)
open(p + ".v1", "wb").write(v1)
PY
for f in lib/cbr/c0.mp3 lib/vbr/v4.mp3 lib/layer2/l8.mp3; do python3 retag.py "$f"; done
# The monthly check takes in the new tags.
"$framelint" --summary --db rec.db -r lib >/dev/null || fail "the retagged library is not clean"
# What a healed file must be: its tags as they are now around the copy's audio.
expect() {
    local f=$1 copy
    copy=$(copy_of "$(basename "$f" .mp3)")
    if [ -e "$f.tags" ]; then cat "$f.tags" "$copy" "$f.v1"; else cat "$copy"; fi >"$f.expected"
}
for f in $(find lib -name '*.mp3'); do expect "$f"; done

# Bit rot: one byte flipped, the times set back as they were.
cat >rot.py <<'PY'
import os, sys
p, at = sys.argv[1], int(sys.argv[2])
st = os.stat(p)
b = bytearray(open(p, "rb").read())
b[len(b) * at // 100] ^= 0x10
open(p, "wb").write(b)
os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))
PY
python3 rot.py lib/cbr/c0.mp3 50    # retagged, CBR without a LAME tag: only the record knows
python3 rot.py lib/vbr/v4.mp3 60    # retagged, LAME VBR
python3 rot.py lib/layer2/l9.mp3 40
truncate -s 20000 lib/vbr/v5.mp3                                             # a cut
dd if=/dev/zero of=lib/cbr/c1.mp3 bs=1 seek=16384 count=4096 conv=notrunc 2>/dev/null  # a zeroed block
damaged="lib/cbr/c0.mp3 lib/vbr/v4.mp3 lib/layer2/l9.mp3 lib/vbr/v5.mp3 lib/cbr/c1.mp3"

snapshot() { (cd backup && find . -type f -printf '%p %s %T@ %A@\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
snapshot >/dev/null  # a first read may set the access times once, as any reader would
snapshot >backup.before

status=0
"$framelint" --fix --restore-from backup --db rec.db -r lib >run.out 2>run.err || status=$?
cat run.out
[ "$status" -eq 0 ] || fail "status $status"
[ ! -s run.err ] || fail "errors: $(cat run.err)"
for f in $damaged; do
    grep -qF "$f: restored from backup/" run.out || fail "$f: no restored line"
    cmp -s "$f" "$f.expected" || fail "$f: not its tags as now around the copy's audio"
    hash=$("$framelint" -c --json "$f" | jq -r .audio_hash)
    copy_hash=$("$framelint" -c --json "$(copy_of "$(basename "$f" .mp3)")" | jq -r .audio_hash)
    [ "$hash" = "$copy_hash" ] || fail "$f: audio hash $hash, the copy's $copy_hash"
done
grep -qF "lib/cbr/c0.mp3: restored from backup/" run.out && grep -q "the audio as recorded on" run.out ||
    fail "the line does not say the audio is as recorded"
grep -qF "5 restored" run.out || fail "the tally does not count 5 restored"
# -c finds no damage, and the record agrees.
"$framelint" --summary --db rec.db $(find lib -name '*.mp3' | sort) >check.out || fail "not clean after: $(cat check.out)"
snapshot | cmp -s - backup.before || fail "the backup changed"

# A file whose copy is missing, and one whose copy is itself rotten: left as
# --fix alone leaves them (rot it cannot repair: untouched), said so.
rm "$(copy_of c2)"
python3 rot.py "$(copy_of c3)" 30
python3 rot.py lib/cbr/c2.mp3 50
python3 rot.py lib/cbr/c3.mp3 70
cp -p lib/cbr/c2.mp3 c2.before
cp -p lib/cbr/c3.mp3 c3.before
status=0
"$framelint" --fix --restore-from backup --db rec.db lib/cbr/c2.mp3 lib/cbr/c3.mp3 >run2.out 2>&1 || status=$?
cat run2.out
[ "$status" -eq 255 ] || fail "status $status with damage left"
for f in c2 c3; do
    grep -qF "lib/cbr/$f.mp3: DAMAGED: no good copy of its audio under backup;" run2.out || fail "$f: no 'no good copy'"
    cmp -s "lib/cbr/$f.mp3" "$f.before" || fail "$f changed"
    [ ! -e "lib/cbr/$f.mp3.bak" ] || fail "$f got a backup"
done

# Without a record: a LAME-tagged file with bit rot, healed by its music CRC.
cp -p "$(copy_of v6)" alone.mp3
python3 retag.py alone.mp3
python3 rot.py alone.mp3 50
cat alone.mp3.tags "$(copy_of v6)" alone.mp3.v1 >alone.expected
line=$("$framelint" --fix --no-backup --json --restore-from backup alone.mp3 || true)
[ "$(jq -r .repair <<<"$line")" = restored ] || fail "without a record: $line"
[ "$(jq -r .restored_by <<<"$line")" = music_crc ] || fail "not by the music CRC: $line"
[ "$(jq -r .restored_from <<<"$line")" = "$(copy_of v6)" ] || fail "another copy: $line"
cmp -s alone.mp3 alone.expected || fail "without a record: not its tags around the copy's audio"

# A gain changed since the backup (mp3gain) is not undone by the encoder's checksum.
if command -v mp3gain >/dev/null; then
    cp -p "$(copy_of v6)" gained.mp3
    mp3gain -q -c -g -3 gained.mp3 >/dev/null 2>&1
    python3 rot.py gained.mp3 50
    cp gained.mp3 gained.before
    "$framelint" --fix --no-backup --restore-from backup gained.mp3 >gain.out || true
    grep -qF "no good copy of its audio under backup" gain.out || fail "a gain change undone: $(cat gain.out)"
    cmp -s gained.mp3 gained.before || fail "the gained file changed"
fi

# A backup inside the folders walked is only read, even where it is damaged.
truncate -s 20000 "$(copy_of v7)"
cp -p "$(copy_of v7)" v7.before
"$framelint" --fix --restore-from backup -r backup >run3.out 2>&1 || true
cmp -s "$(copy_of v7)" v7.before || fail "a file of the backup was rewritten"
grep -qF "which --restore-from only reads" run3.out || fail "the damaged copy's line: $(cat run3.out)"
echo "restore check passed"
