#!/usr/bin/env bash
# Where the real program puts its files, checked by the bytes of their
# names: a home folder whose name is no UTF-8, Videos and Pictures folders
# set in user-dirs.dirs that do not exist yet, and the fallbacks of a user
# without such settings. Each case records, takes a photo and ends.
#   main_window_paths.sh KINOVO VCAM_LIBRARY PROFILE_DIR OUTDIR
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
bin=$1 vcam=$2 profiles=$3 out=$4
mkdir -p "$out"
: >"$out/kinovo.log"

# The address the file manager is given for a path: its bytes, each one
# outside the unreserved set percent-encoded.
file_url() {
  local LC_ALL=C s=$1 url="" c i
  for ((i = 0; i < ${#s}; i++)); do
    c=${s:i:1}
    case $c in
      [A-Za-z0-9/._~-]) url+=$c ;;
      *) url+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  echo "file://$url"
}

# Starts the program, records, takes a photo and ends it.
record_photo_end() { # case name
  start_program "$profiles/one-camera.ini"
  record_button 2
  record_button 1
  photo_button 1.5
  xdotool windowfocus --sync "$wid" key Escape
  wait_exit "$pid" 15 || { kill -9 "$pid"; fail "$1: Escape did not end the program"; }
  pid=""
  [ "$exit_code" = 0 ] || fail "$1: exit code $exit_code"
}

# Latin-1, not UTF-8: "h\xff\xfeome" and "Vid\xe9os".
home=$out/$'h\xff\xfeome'
vids=$'Vid\xe9os'

# case | user-dirs.dirs lines | folders made beforehand | expected videos | expected pictures
cases=(
  "set-missing|XDG_VIDEOS_DIR=\"\$HOME/$vids\"@XDG_PICTURES_DIR=\"\$HOME/Pics\"||$vids|Pics"
  "quoted|XDG_VIDEOS_DIR=\"\$HOME/My \\\"Clips\\\"\"@XDG_PICTURES_DIR=\"$home/abs\"||My \"Clips\"|abs"
  "unset|||Videos|Pictures"
  "disabled-desktop|XDG_VIDEOS_DIR=\"\$HOME/\"@XDG_DESKTOP_DIR=\"\$HOME/Desk\"|Desk|Desk|Desk"
)

unset XDG_CONFIG_HOME
for row in "${cases[@]}"; do
  IFS='|' read -r name lines made want_videos want_pictures <<<"$row"
  rm -rf "$out"/h*ome "$out"/h$'\xef\xbf\xbd'*
  export HOME=$home
  mkdir -p "$HOME/.config"
  [ -n "$lines" ] && tr '@' '\n' <<<"$lines" >"$HOME/.config/user-dirs.dirs"
  [ -n "$made" ] && mkdir -p "$HOME/$made"

  record_photo_end "$name"

  videos=$HOME/$want_videos pictures=$HOME/$want_pictures
  video=$(find "$videos" -maxdepth 1 -name 'video_*.avi' 2>/dev/null | head -1)
  photo=$(find "$pictures" -maxdepth 1 -name 'img_*.jpg' 2>/dev/null | head -1)
  [ -n "$video" ] || fail "$name: no recording in $(printf %q "$videos"): $(find "$out" -name 'video_*' | od -c | head)"
  [ -n "$photo" ] || fail "$name: no photo in $(printf %q "$pictures"): $(find "$out" -name 'img_*' | od -c | head)"
  check_avi "$video" sound ""
  identify "$photo" >/dev/null || fail "$name: the photo is not a picture"
  # Nothing went anywhere else, nor to a folder whose name lost its bytes.
  others=$(find "$out" \( -name 'video_*' -o -name 'img_*' \) ! -path "$video" ! -path "$photo")
  [ -z "$others" ] || fail "$name: files elsewhere: $(od -c <<<"$others" | head)"
  [ -z "$(find "$out" -maxdepth 1 -name $'h\xef\xbf\xbd*')" ] || fail "$name: a folder with U+FFFD in its name was made"
  if [ -n "${KINOVO_FILEMANAGER_LOG:-}" ]; then
    url=$(file_url "$video")
    tail -n "+$fm_from" "$KINOVO_FILEMANAGER_LOG" | grep -qF "$url" \
      || fail "$name: the file manager was not given $url: $(tail -2 "$KINOVO_FILEMANAGER_LOG")"
  fi
  echo "$name: $(printf %q "$video") $(printf %q "$photo")"
done
# ---- HOME unset: the home folder comes from the password database. The
# folders are set below it in a folder of this run's own, removed at the end.
pw_home=$(getent passwd "$(id -u)" | cut -d: -f6)
[ -d "$pw_home" ] || fail "no home folder in the password database for user $(id -u)"
below=.kinovo-paths-test-$$
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "${pw_home:?}/$below"' EXIT
export XDG_CONFIG_HOME=$out/xdg-config
mkdir -p "$XDG_CONFIG_HOME"
printf 'XDG_VIDEOS_DIR="$HOME/%s/Clips"\nXDG_PICTURES_DIR="$HOME/%s/Shots"\n' "$below" "$below" \
  >"$XDG_CONFIG_HOME/user-dirs.dirs"
unset HOME
record_photo_end "HOME unset"
video=$(find "$pw_home/$below/Clips" -maxdepth 1 -name 'video_*.avi' 2>/dev/null | head -1)
photo=$(find "$pw_home/$below/Shots" -maxdepth 1 -name 'img_*.jpg' 2>/dev/null | head -1)
[ -n "$video" ] || fail "HOME unset: no recording in $pw_home/$below/Clips (root: $(ls -d /Videos /Pictures 2>/dev/null))"
[ -n "$photo" ] || fail "HOME unset: no photo in $pw_home/$below/Shots"
check_avi "$video" sound ""
echo "HOME unset: $video $photo"
echo "main window paths: ok"
