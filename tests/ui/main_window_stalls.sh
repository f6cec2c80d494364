#!/usr/bin/env bash
# The real program recording from a camera that stops giving usable frames
# part way, one way of failing at a time (the virtual camera's `fault` key):
# a stall of 4 s, a stall for good, empty frames, frames flagged as errors,
# frames cut short, noise. For each, during the recording: the clock goes on
# on screen; "NO SIGNAL" or "DAMAGED SIGNAL" shows within a second; Photo
# saves nothing; after Stop the note gives the time without a picture (or
# with a damaged one) within half a second of the truth; the file plays and
# lasts as long as the recording ran.
#   main_window_stalls.sh KINOVO VCAM_LIBRARY PROFILE_DIR OUTDIR [wayland]
here=$(cd "$(dirname "$0")" && pwd)
bin=$1 vcam=$2 profiles=$3 out=$4 desktop=${5:-x11}
if [ "$desktop" = wayland ]; then
  . "$here/lib_wayland.sh"
  use_wayland_desktop
else
  . "$here/lib.sh"
fi
mkdir -p "$out"
: >"$out/kinovo.log"
user_folders

now() { date +%s.%N; }
# Seconds from $1 to $2.
span() { echo "$2 - $1" | bc -l; }
within() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !(a - b <= d && b - a <= d) }'; }

# The clock's digits on screen (the window at x y w h), clear of the
# buttons that show beside them when no recording runs.
clock_shot() { import -silent -window root -crop "80x50+$((x + w - 280))+$((y + h - 64))" +repage "$1"; }
# The label box's width in its row.
label_now() { label_box $((y + (h - 29) / 4 + 8)); }

# A click at window coordinates without the helpers' pause after it; the
# time it was made.
click_at() { xdotool mousemove $((x + $1)) $((y + $2)) sleep 0.15 click 1; now; }

# Starts the program and waits for its window and first frame.
start() {
  if [ "$desktop" = wayland ]; then
    start_wayland_program "$1"
  else
    start_program "$1"
  fi
}
# Answers the message that the program shows.
answer_message() { # what it is about, screenshot name
  if [ "$desktop" = wayland ]; then
    # Weston gives the new message the keyboard once it is up; a key sent
    # before goes to the main window, and the message stays.
    sleep 2
    import -silent -window root "$out/attention-$2.png"
    xdotool key Return
    sleep 0.5
  else
    expect_attention "$1" "$2"
  fi
}

# The frame the fault begins at: well after the recording has started,
# also on a loaded machine, where a Wayland client takes longer to start.
from=150
[ "$desktop" = wayland ] && from=240
# mode | fault line | label | what the note measures
modes=(
  "stall-4s|stall $from 4000|none|missing"
  "stall|stall $from|none|missing"
  "empty|empty $from|damaged|damaged"
  "error|error $from|damaged|damaged"
  "truncated|truncated $from|damaged|damaged"
  "garbage|garbage $from|damaged|damaged"
)
[ "$desktop" = wayland ] && modes=("${modes[0]}")

for row in "${modes[@]}"; do
  IFS='|' read -r mode fault label measure <<<"$row"
  kind=${fault%% *}
  profile=$out/$mode.ini
  cat >"$profile" <<INI
[camera]
name = Kinovo Failing Webcam
format = MJPG 640x480 30
control = brightness 0 255 1 128
fault = $fault
INI
  rm -f "$videos"/* "$pictures"/*
  : >"$out/vcam.log"
  log_from=$(($(wc -l <"$out/kinovo.log") + 1))
  start "$profile"
  # The pointer comes over the window before the click, as a hand's would.
  xdotool mousemove $((x + w / 2)) $((y + h / 3))
  sleep 0.3
  t_record=$(click_at $((w - 74)) $((h - 40)))
  # The recording's file is made at the click.
  for _ in $(seq 40); do [ "$(count "$videos")" = 1 ] && break; sleep 0.05; done
  [ "$(count "$videos")" = 1 ] || fail "$mode: the Record click started no recording"
  ! grep -q "^video0 fault $kind begins" "$out/vcam.log" || fail "$mode: the fault began before the recording"

  # The fault begins 5 s (8 s) after the camera started, during the recording.
  t_fault=""
  for _ in $(seq 500); do
    grep -q "^video0 fault $kind begins" "$out/vcam.log" && { t_fault=$(now); break; }
    sleep 0.02
  done
  [ -n "$t_fault" ] || fail "$mode: the camera's fault never began: $(tail -3 "$out/vcam.log")"

  # The label, within a second.
  seen=""
  while t_shot=$(now) && within "$(span "$t_fault" "$t_shot")" 0 1.0; do
    width=$(label_now)
    if [ "$label" = none ] && [ "$width" -gt 150 ] && [ "$width" -lt 320 ]; then seen=1; break; fi
    if [ "$label" = damaged ] && [ "$width" -ge 320 ]; then seen=1; break; fi
  done
  import -silent -window root "$out/$mode-label.png"
  [ -n "$seen" ] || fail "$mode: no \"$label\" label within 1 s of the fault (label box $(label_now) px)"
  echo "$mode: a label box of $width px, $(span "$t_fault" "$t_shot") s after the fault began"

  # The clock goes on while no picture comes.
  clock_shot "$out/$mode-clock-1.png"
  sleep 1
  clock_shot "$out/$mode-clock-2.png"
  [ "$(compare -metric AE "$out/$mode-clock-1.png" "$out/$mode-clock-2.png" null: 2>&1)" != 0 ] ||
    fail "$mode: the clock stood still for a second"

  # Photo refuses: no file, a message instead.
  click_at $((w - 126)) $((h - 40)) >/dev/null
  answer_message "$mode: a photo without a picture" "$mode-photo"
  [ "$(count "$pictures")" = 0 ] || fail "$mode: a photo was saved: $(ls "$pictures")"

  # The 4 s stall ends: the picture comes back by itself.
  if [ "$mode" = stall-4s ]; then
    for _ in $(seq 60); do grep -q "^video0 fault $kind ends" "$out/vcam.log" && break; sleep 0.1; done
    grep -q "^video0 fault $kind ends" "$out/vcam.log" || fail "$mode: the stall did not end"
    for _ in $(seq 30); do [ "$(label_now)" -lt 100 ] && break; sleep 0.1; done
    [ "$(label_now)" -lt 100 ] || fail "$mode: the label stayed after the picture came back ($(label_now) px)"
    tail -n "+$log_from" "$out/kinovo.log" | grep -q 'frames again after' ||
      fail "$mode: the picture did not come back"
  else
    sleep 1
  fi

  t_stop=$(click_at $((w - 74)) $((h - 40)))
  if [ "$mode" = stall-4s ]; then truth=4.0; else truth=$(span "$t_fault" "$t_stop"); fi
  # The note comes once the file is complete; the log has its figure.
  if [ "$measure" = missing ]; then
    pattern='s/.*no picture from the camera for \([0-9]*\) ms.*/\1/p'
  else
    pattern='s/.*damaged frames from the camera, left empty ( *\([0-9]*\) ms).*/\1/p'
  fi
  told=""
  for _ in $(seq 100); do
    told=$(tail -n "+$log_from" "$out/kinovo.log" | sed -n "$pattern" | tail -1)
    [ -n "$told" ] && break
    sleep 0.1
  done
  answer_message "$mode: the note after the recording" "$mode-note"
  [ -n "$told" ] || fail "$mode: the note says nothing of the $measure picture: $(tail -n "+$log_from" "$out/kinovo.log" | tail -3)"
  within "$(echo "$told / 1000" | bc -l)" "$truth" 0.5 || fail "$mode: told $told ms of $measure picture, truly $truth s"

  # One playable file, as long as the recording ran.
  for _ in $(seq 50); do [ "$(count "$videos")" = 1 ] && break; sleep 0.1; done
  [ "$(count "$videos")" = 1 ] || fail "$mode: $(count "$videos") files in $videos"
  video=$videos/$(ls "$videos")
  check_avi "$video" sound ""
  ran=$(span "$t_record" "$t_stop")
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  within "$dur" "$ran" 0.2 || fail "$mode: the file lasts $dur s, the recording ran $ran s"

  if [ "$desktop" = wayland ]; then xdotool key Escape; else xdotool windowfocus --sync "$wid" key Escape; fi
  wait_exit "$pid" 10 || { kill -9 "$pid"; fail "$mode: Escape did not end the program"; }
  pid=""
  echo "$mode: label, clock and refused photo; told $told ms ($measure), truly $truth s; file $dur s of $ran s"
done
echo "main window stalls ($desktop): ok"
