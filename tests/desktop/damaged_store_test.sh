#!/usr/bin/env bash
# A murla.db Murla cannot open, for real: Murla started on it under Xvfb
# with openbox and the accessibility bus shows a dialog that names the file,
# the error and what to do, read and answered over the accessibility bus;
# then it ends with status 101 and its message on standard error.
# 1. A link in the store's place is no damage: the dialog only offers to
#    quit, and the link stays.
# 2. The store overwritten with other bytes: quitting leaves it as it was.
# 3. The store truncated: "移到一旁并退出" moves it and the meeting audio, byte
#    for byte, into a new folder of the data folder and says where; the next
#    start makes a fresh store and runs.
#
#   damaged_store_test.sh MURLA REPO
set -uo pipefail
murla="$1"
repo="$2"
here="$repo/tests/desktop"
source "$here/accessible_desktop.sh"
run_in_private_session "$0" "$@"
source "$here/checks.sh"

work="$(mktemp -d)"
murla_pid=""
end_test() {
  [[ -n "$murla_pid" ]] && kill "$murla_pid" 2>/dev/null && wait "$murla_pid" 2>/dev/null
  stop_accessible_desktop
  rm -rf "$work"
}
start_accessible_desktop "$work" || exit 1
trap end_test EXIT
data="$HOME/.local/share/com.murla.desktop"
title="Murla 无法打开数据库"
dialog() { /usr/bin/python3 "$here/lib/dialog.py" "$@"; }

# A store as Murla makes it, kept aside as the bytes to damage.
create_store "$murla" || { echo "FAIL: the first launch created no store"; exit 1; }
sqlite3 "$data/murla.db" 'PRAGMA wal_checkpoint(TRUNCATE);' >/dev/null
cp "$data/murla.db" "$work/store.db"
size="$(stat -c %s "$work/store.db")"
rm -f "$data/murla.db" "$data/murla.db-wal" "$data/murla.db-shm"

# start CASE: Murla on the data folder as it is now; its output in $work/CASE.log.
start() {
  start_process murla "$murla" >"$work/$1.log" 2>&1
  murla_pid=$!
}
# shown CASE [TEXT]: the dialog titled so is on the screen (with TEXT); its
# texts in $work/CASE.dialog (labels, then buttons as [NAME]).
shown() {
  wait_until '[[ -n "$(search_windows --onlyvisible --name "^$title\$")" ]]' 300 &&
    wait_until "dialog_has $1 '${2:-}'" 100
}
dialog_has() { dialog text murla >"$work/$1.dialog" && grep -qF -- "$2" "$work/$1.dialog"; }
holds() { grep -qF -- "$2" "$work/$1.dialog"; }
buttons() { grep '^\[' "$work/$1.dialog" | sort | tr '\n' ' '; }
# ends CASE: Murla ended with status 101 and the fatal message.
ends_101() {
  wait "$murla_pid"
  local status=$?
  murla_pid=""
  same "$status" 101 && grep -q "failed to initialize SQLite storage: " "$work/$1.log"
}
artifacts="$repo/build/artifacts"
mkdir -p "$artifacts" 2>/dev/null

# --- 1. A link in the store's place.
ln -s "$work/store.db" "$data/murla.db"
start link
check "a link in the store's place: the dialog comes" shown link
check "it names the file" holds link "$data/murla.db"
check "it says what to check" holds link "请检查该文件和它所在的文件夹是否可以读写"
check "it offers to quit only" same "$(buttons link)" "[退出] "
dialog press 退出
check "Murla ends with status 101 and the message" ends_101 link
check "the link stays" test -L "$data/murla.db"
rm "$data/murla.db"

# --- 2. Overwritten, and the user quits.
head -c "$size" /dev/zero | tr '\0' 'Z' >"$data/murla.db"
cp "$data/murla.db" "$work/overwritten.db"
start overwritten
check "an overwritten store: the dialog comes" shown overwritten
import -window root "$artifacts/damaged-store-dialog.png" 2>/dev/null
check "it names the file" holds overwritten "$data/murla.db"
check "it says the file is damaged" holds overwritten "数据库文件已损坏，Murla 无法启动"
check "it gives SQLite's error" holds overwritten "file is not a database"
check "it offers to quit or to move the file aside" same "$(buttons overwritten)" "[移到一旁并退出] [退出] "
dialog press 退出
check "Murla ends with status 101 and the message" ends_101 overwritten
check "the file is as it was" cmp -s "$data/murla.db" "$work/overwritten.db"
check "nothing was moved" test -z "$(compgen -G "$data/murla.db.damaged-*")"

# --- 3. Truncated, and the user moves it aside.
head -c "$((size / 2))" "$work/store.db" >"$data/murla.db"
cp "$data/murla.db" "$work/truncated.db"
mkdir -p "$data/meetings/audio"
printf 'RIFF' >"$data/meetings/audio/m1-0.wav"
start truncated
check "a truncated store: the dialog comes" shown truncated
check "it says the file is damaged" holds truncated "数据库文件已损坏，Murla 无法启动"
check "the move aside is pressed" dialog press 移到一旁并退出
check "the next dialog says where the file went" shown moved "损坏的数据库已移到"
aside="$(compgen -G "$data/murla.db.damaged-*" | head -1)"
check "into a new folder of the data folder" test -n "$aside"
check "it names that folder" holds moved "$aside"
dialog press 确定
check "Murla ends with status 101 and the message" ends_101 truncated
check "the damaged file is there byte for byte" cmp -s "$aside/murla.db" "$work/truncated.db"
check "the meeting audio went with it" same "$(cat "$aside/meetings/audio/m1-0.wav" 2>/dev/null)" RIFF
check "the store's place is free" test ! -e "$data/murla.db" -a ! -e "$data/meetings"

start fresh
check "the next start makes a fresh store" wait_until \
  '[[ -n "$(sqlite3 "$data/murla.db" "SELECT max(version) FROM schema_migrations" 2>/dev/null)" ]]' 600
check "and runs" wait_until 'grep -q "tray:" "$work/fresh.log"' 600
check "without a dialog" test -z "$(search_windows --onlyvisible --name "^$title\$")"
kill -TERM "$murla_pid"
wait "$murla_pid"
check "Murla quits with status 0" test $? -eq 0
murla_pid=""
check "the damaged file is still there" cmp -s "$aside/murla.db" "$work/truncated.db"

if [[ "$failures" != 0 ]]; then
  for log in link overwritten truncated fresh; do
    [[ -f "$work/$log.log" ]] && { echo "--- $log.log"; tail -n 20 "$work/$log.log"; }
  done
fi
echo "desktop.damaged_store: $failures failed checks"
[[ "$failures" == 0 ]]
