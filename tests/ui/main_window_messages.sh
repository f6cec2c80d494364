#!/usr/bin/env bash
# The real program with an "Attention" message open: the window goes on
# under it. During a recording, a refused photo opens the message; while it
# is open the clock counts, the picture comes back after the camera's stall,
# and SIGTERM ends the program within 2 s with the recording's file
# finished. While the message of an unplugged camera is open, the camera
# plugged back resumes by itself, and no second box stacks on the first.
#   main_window_messages.sh KINOVO VCAM_LIBRARY PROFILE_DIR OUTDIR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1 vcam=$2 profiles=$3 out=$4
mkdir -p "$out"
: >"$out/kinovo.log"
user_folders
export KINOVO_VCAM_CONTROL_DIR=$out/vcam-control
rm -rf "$KINOVO_VCAM_CONTROL_DIR" && mkdir -p "$KINOVO_VCAM_CONTROL_DIR"
trap '[ -n "${pid:-}" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$KINOVO_VCAM_CONTROL_DIR"' EXIT

now() { date +%s.%N; }
# The camera's test card, and no label box over it.
live() { test_card && [ "$(label_box $((y + (h - 29) / 4 + 8)))" -lt 100 ]; }
wait_live() { for _ in $(seq $(($1 * 20))); do live && return 0; sleep 0.05; done; return 1; }
clock_shot() { import -silent -window root -crop "80x50+$((x + w - 280))+$((y + h - 64))" +repage "$1"; }
boxes() { xdotool search --onlyvisible --name '^Attention$' 2>/dev/null | wc -l; }
wait_box() { for _ in $(seq 60); do [ "$(boxes)" -ge 1 ] && return 0; sleep 0.05; done; return 1; }

# ---- a message during a recording; SIGTERM while it is open
cat >"$out/stall.ini" <<INI
[camera]
name = Kinovo Test Webcam
format = MJPG 640x480 30
control = brightness 0 255 1 128
fault = stall 105 1500
INI
: >"$out/vcam.log"
start_program "$out/stall.ini"
xdotool mousemove $((x + w / 2)) $((y + h / 3))
sleep 0.3
record_button 0.5
[ "$(count "$videos")" = 1 ] || fail "the Record click started no recording"
for _ in $(seq 300); do grep -q '^video0 fault stall begins' "$out/vcam.log" && break; sleep 0.02; done
grep -q '^video0 fault stall begins' "$out/vcam.log" || fail "the camera did not stall"
sleep 0.7
photo_button 0
wait_box || fail "no \"Attention\" message for a photo without a picture"
import -silent -window root "$out/message-open.png"
clock_shot "$out/clock-1.png"
sleep 1
clock_shot "$out/clock-2.png"
[ "$(compare -metric AE "$out/clock-1.png" "$out/clock-2.png" null: 2>&1)" != 0 ] ||
  fail "the recording's clock stood still while the message was open"
wait_live 3 || { import -silent -window root "$out/not-live.png"; fail "no live picture after the stall while the message was open"; }
import -silent -window root "$out/message-open-live.png"
[ "$(boxes)" = 1 ] || fail "$(boxes) \"Attention\" boxes"
t_term=$(now)
kill -TERM "$pid"
wait_exit "$pid" 2 || { kill -9 "$pid"; fail "SIGTERM with a message open did not end the program within 2 s"; }
pid=
echo "SIGTERM with a message open: ended in $(echo "$(now) - $t_term" | bc) s, exit code $exit_code"
check_avi "$videos/$(ls "$videos")" sound ""

# ---- an unplugged camera plugged back while its message is open
rm -f "$videos"/*
: >"$out/vcam.log"
start_program "$profiles/one-camera.ini"
wait_live 5 || fail "no live picture at start-up"
touch "$KINOVO_VCAM_CONTROL_DIR/unplug-video0"
wait_box || fail "no \"Attention\" message for the unplugged camera"
# Long enough for the camera list to see it gone.
for _ in $(seq 40); do grep -q 'is gone' "$out/kinovo.log" && break; sleep 0.1; done
rm "$KINOVO_VCAM_CONTROL_DIR/unplug-video0"
t_back=$(now)
wait_live 6 || fail "the camera plugged back did not resume while its message was open"
import -silent -window root "$out/replugged-message-open.png"
echo "camera back with the message open: live after $(echo "$(now) - $t_back" | bc) s"
[ "$(boxes)" = 1 ] || fail "$(boxes) \"Attention\" boxes after the camera came back"
expect_attention "the unplugged camera" unplugged
xdotool windowfocus --sync "$wid" key Escape
wait_exit "$pid" 10 || { kill -9 "$pid"; fail "Escape did not end the program"; }
pid=
echo "main window messages: ok"
