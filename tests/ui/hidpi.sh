#!/usr/bin/env bash
# The program at 200 %, inside scripts/with-services.sh --scale 2: under X at
# Xft.dpi 192 and as a Wayland client of weston at output scale 2, the
# window of a 1080p camera is 1566 x 894 logical pixels, 3132 x 1788 on the
# screen, and its picture buttons show the art drawn in twice the pixels,
# not the 1x art enlarged.
#   hidpi.sh KINOVO VCAM_LIBRARY PROFILE_DIR ART_DIR OUTDIR
# ART_DIR holds the drawn pictures (131.png and 131@2x.png).
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib_wayland.sh"
bin=$1 vcam=$2 profiles=$3 art=$4 out=$5
mkdir -p "$out"
rm -f "$out"/*.png "$out"/*.log

[ "${KINOVO_SCALE:-1}" = 2 ] || fail "not at 200 %: run inside scripts/with-services.sh --scale 2"
for f in 131.png 131@2x.png; do [ -s "$art/$f" ] || fail "no drawn picture $art/$f"; done

# Logical window size of a 1080p camera, and the factor.
lw=1566 lh=894 k=2

# Buttons on the opaque plate of the bottom bar, whose background is one
# grey per row: name, sprite cell x y in the 1x sheet, place left of the
# window's right edge and above its bottom edge (logical pixels).
buttons=(
  "photo 224 0 142 56"
  "record 288 0 90 56"
)
# A column of the plate beside the buttons, left of the photo button.
plate_column=148

# Mean difference (0..255) of two images of the same size.
mae() {
  compare -metric MAE "$1" "$2" null: 2>&1 | sed -n 's/.*(\([0-9.e+-]*\)).*/\1/p' |
    awk '{ printf "%.2f\n", $1 * 255 }'
}

# Compares each button of the window at device pixels (X, Y) in screenshot
# $1 with the art composed over the plate: the 2x art must match, and the
# 1x art enlarged (pixels doubled, or smoothly) must match clearly worse.
check_buttons() { # screenshot, X, Y, label
  local shot=$1 X=$2 Y=$3 label=$4 name cx cy right up bx by two nearest smooth
  for b in "${buttons[@]}"; do
    read -r name cx cy right up <<<"$b"
    bx=$((X + k * (lw - right))) by=$((Y + k * (lh - up)))
    convert "$shot" -crop "64x64+$bx+$by" +repage "$out/$label-$name-screen.png"
    convert "$shot" -crop "1x64+$((X + k * (lw - plate_column)))+$by" +repage -scale '64x64!' "$out/$label-$name-plate.png"
    convert "$art/131@2x.png" -crop "64x64+$((k * cx))+$((k * cy))" +repage "$out/$name-2x.png"
    convert "$art/131.png" -crop "32x32+$cx+$cy" +repage -filter point -resize 200% "$out/$name-1x-doubled.png"
    convert "$art/131.png" -crop "32x32+$cx+$cy" +repage -resize 200% "$out/$name-1x-smooth.png"
    for a in 2x 1x-doubled 1x-smooth; do
      convert "$out/$label-$name-plate.png" "$out/$name-$a.png" -composite -alpha off "$out/$label-$name-expect-$a.png"
    done
    two=$(mae "$out/$label-$name-screen.png" "$out/$label-$name-expect-2x.png")
    nearest=$(mae "$out/$label-$name-screen.png" "$out/$label-$name-expect-1x-doubled.png")
    smooth=$(mae "$out/$label-$name-screen.png" "$out/$label-$name-expect-1x-smooth.png")
    echo "$label $name: differs from the 2x art by $two, from the 1x art doubled by $nearest, enlarged smoothly by $smooth"
    awk -v t="$two" 'BEGIN { exit !(t != "" && t <= 2.5) }' ||
      fail "$label: the $name button is not the 2x art (mean difference $two; $out/$label-$name-screen.png)"
    awk -v t="$two" -v n="$nearest" -v s="$smooth" 'BEGIN { exit !(n >= 3 * t + 1 && s >= 3 * t + 1) }' ||
      fail "$label: the $name button is as close to the 1x art enlarged ($nearest doubled, $smooth smooth) as to the 2x art ($two)"
  done
}

# Waits until the buttons show the 2x art (the window fades in) or 10 s
# pass; leaves the last screenshot in $out/$2.png.
settle() { # X Y label
  for _ in $(seq 50); do
    import -silent -window root "$out/$3.png"
    check_buttons "$out/$3.png" "$1" "$2" "$3" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 0
}

# ---- X11 at Xft.dpi 192
start_x11() {
  LD_PRELOAD="$vcam" KINOVO_VCAM_PROFILE="$profiles/one-camera.ini" ASAN_OPTIONS=verify_asan_link_order=0 \
    "$bin" >"$out/kinovo-x11.log" 2>&1 &
  pid=$!
  wid=$(wait_window Kinovo) || fail "x11: no main window"
}
start_x11
sw=$(xdpyinfo | awk '/dimensions/{split($2,a,"x"); print a[1]}')
sh=$(xdpyinfo | awk '/dimensions/{split($2,a,"x"); print a[2]}')
[ "$sw $sh" = "3840 2160" ] || fail "x11: the screen is ${sw}x$sh, not 3840x2160"
sleep 0.5
read -r x y w h < <(geometry "$wid")
echo "x11: window at $x,$y, ${w}x$h device pixels ($((w / k))x$((h / k)) logical)"
# The place and size at 100 % on the 1920 x 1080 screen (207,123 1566x894), doubled.
[ "$x $y $w $h" = "414 246 $((k * lw)) $((k * lh))" ] ||
  fail "x11: window $x,$y ${w}x$h instead of 414,246 $((k * lw))x$((k * lh))"
settle "$x" "$y" x11
check_buttons "$out/x11.png" "$x" "$y" x11
xdotool windowfocus --sync "$wid" key Escape
wait_exit "$pid" 10 || { kill -9 "$pid"; fail "x11: Escape did not end the program"; }
[ "$exit_code" = 0 ] || fail "x11: exit code $exit_code"
pid=""

# ---- Wayland: weston with output scale 2 on a 3840 x 2160 X screen
if ! command -v weston >/dev/null; then
  echo "hidpi: weston is not installed; the Wayland half is left out" >&2
  exit 0
fi
use_wayland_desktop
# The pointer's corner and the screen are twice as large here.
park_pointer() { xdotool mousemove 3839 2159; }
screen_box() {
  convert "$1" -fill "$desktop_colour" -draw 'rectangle 3760,2080 3839,2159' \
    -fill white -fuzz 0 +opaque "$desktop_colour" -fill black -opaque "$desktop_colour" \
    -trim -format '%X %Y %w %h\n' info: 2>/dev/null |
    awk '{ gsub(/\+/, ""); if ($3 > 1 && $4 > 1) print $1, $2, $3, $4 }'
}
# Screenshots of four times the pixels take longer: more time to settle.
eval "$(declare -f find_window | sed '1s/find_window/find_window_at_100/')"
find_window() { find_window_at_100 30; }
start_wayland_program "$profiles/one-camera.ini"
# The 2x skin's outermost pixels are transparent on all four sides, not only
# at the top as find_window expects at 100 %.
x=$((x - 1)) w=$((w + 2)) h=$((h + 1))
echo "wayland: window at $x,$y, ${w}x$h device pixels ($((w / k))x$((h / k)) logical)"
[ "$w $h" = "$((k * lw)) $((k * lh))" ] || fail "wayland: window ${w}x$h instead of $((k * lw))x$((k * lh))"
settle "$x" "$y" wayland
check_buttons "$out/wayland.png" "$x" "$y" wayland
kill "$pid"
wait "$pid" 2>/dev/null
pid=""
echo "PASS"
