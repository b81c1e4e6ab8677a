# Sourced by the mounted tests before anything else: skips (exit 77) where
# the machine cannot mount images, makes the scratch folder $base, and on
# exit unmounts what the script put in mounts and detaches what it put in
# loops, whatever happened.

skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "needs root to mount file systems"
[ -e /dev/loop-control ] || skip "no loop devices here"
losetup -f > /dev/null 2>&1 || skip "no free loop device"

base="$(mktemp -d)"
mounts=()
loops=()
cleanup() {
  local m l
  for m in "${mounts[@]}"; do
    fusermount3 -u "$m" 2> /dev/null || umount "$m" 2> /dev/null || umount -l "$m" 2> /dev/null || true
  done
  for l in "${loops[@]}"; do losetup -d "$l" 2> /dev/null || true; done
  rm -rf "$base"
}
trap cleanup EXIT

# A loop device over a fresh image of $1 MiB named after $fs; its name in
# $loop.
new_loop() {
  truncate -s "$1M" "$base/$fs.img"
  loop="$(losetup -f --show "$base/$fs.img")"
  loops+=("$loop")
}
