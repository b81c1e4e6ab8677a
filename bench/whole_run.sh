#!/usr/bin/env bash
# Times whole runs of the mirror against cp, rsync and rclone, and against
# the floor of a bare walk; see bench/whole_run.py. Installs what it lacks and
# builds a Release binary first.
#
#   bench/whole_run.sh [--runs N] [--big] [--million] [--tiny]
#                      [--latency-runs N] [--delays MS,...] [--latency-only]
#                      [--only TEXT]
#
# --big adds the 200,000-file tree (about 2 GB and some minutes to make),
# also its rerun with cold caches (as root); --million the first copy of
# 1,000,000 tiny files (some minutes to make);
# --only TEXT (repeatable) runs the scenarios whose names contain TEXT alone;
# --tiny checks the script on tiny trees (CI does that). The trees live in
# RAMIFEXOR_BENCH_DIR (default: a fresh temporary directory, removed after).
#
# The latency scenarios mirror onto targets whose every metadata call waits
# 1 ms or 5 ms: a FUSE mount of bench/slow_fs.cc over a local directory for
# each delay, mounted here and unmounted on every way out. They need root,
# /dev/fuse and libfuse3; elsewhere they are skipped with the reason.
# --latency-only runs them alone (and draws no chart); --delays picks which.
#
# The share scenarios mirror onto an sshfs mount of a directory on this
# machine, served by a private sshd on a free port of localhost with a host
# key and a client key made for the run, against rsync's own remote mode over
# the same sshd. Everything lives below the work directory and goes on every
# way out; without root, sshd or sshfs they are skipped with the reason.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
# The chart needs gnuplot; the check on tiny trees makes none. What is
# missing comes through install-deps.sh, which knows when there is no sudo.
purposes=(bench)
chart=""
if [[ " $* " != *" --tiny "* ]]; then
  purposes+=(chart)
  chart="$here/bench/whole_run.png"
fi
"$here/scripts/install-deps.sh" "${purposes[@]}" >&2

build="$here/build-bench"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRAMIFEXOR_TESTS=OFF \
  -DRAMIFEXOR_BENCHMARKS=ON >&2
targets=(ramifexor ramifexor_bare_walk)
slow_fs=""
if grep -q '^FUSE3_FOUND:INTERNAL=1$' "$build/CMakeCache.txt"; then
  targets+=(ramifexor_slow_fs)
  slow_fs="$build/ramifexor_slow_fs"
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target "${targets[@]}" >&2

work="${RAMIFEXOR_BENCH_DIR:-}"
remove_work=""
if [ -z "$work" ]; then
  work="$(mktemp -d)"
  remove_work=yes
fi

# What the way out undoes: the benchmark itself (its own process group, so
# that the commands it runs end with it), the mounts, their file systems and
# the temporary trees, in that order; removing the trees through a mount
# would cost the delay of every call.
runner=""
mounts=()
daemons=()
made_privsep=""
clean_up() {
  local status=$? mount pid
  trap - EXIT INT TERM HUP
  if [ -n "$runner" ]; then
    kill -TERM -- "-$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
  fi
  for mount in "${mounts[@]}"; do
    if mountpoint -q "$mount"; then
      # Lazily where something still holds the mount.
      fusermount3 -u "$mount" 2>/dev/null || fusermount3 -u -z "$mount" 2>/dev/null ||
        umount -l "$mount" 2>/dev/null || echo "$0: could not unmount $mount" >&2
    fi
  done
  for pid in "${daemons[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -z "$made_privsep" ] || rmdir "$made_privsep" 2>/dev/null || true
  [ -z "$remove_work" ] || rm -rf "$work"
  exit "$status"
}
trap clean_up EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Waits up to ten seconds for `mount` to stand, served by the process `pid`;
# false where it does not (the process ended, or the time ran out).
wait_for_mount() {
  local mount="$1" pid="$2"
  for _ in $(seq 1 100); do
    mountpoint -q "$mount" && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  mountpoint -q "$mount"
}

# Mounts bench/slow_fs.cc for each delay below $work/latency, or says why not.
latency=(--latency-skipped)
mount_slow_targets() {
  local delay mount reason=""
  if [ "$(id -u)" -ne 0 ]; then
    reason="mounting the slow FUSE file system needs root"
  elif [ ! -c /dev/fuse ]; then
    reason="there is no /dev/fuse"
  elif [ -z "$slow_fs" ]; then
    reason="libfuse3 was not found, so bench/slow_fs.cc was not built"
  elif ! command -v fusermount3 >/dev/null || ! command -v rclone >/dev/null; then
    reason="fusermount3 or rclone is missing"
  fi
  if [ -n "$reason" ]; then
    latency+=("$reason")
    return
  fi
  for delay in 1 5; do
    mount="$work/latency/${delay}ms"
    # A mount that a killed run left behind answers nothing.
    if mountpoint -q "$mount"; then fusermount3 -u -z "$mount"; fi
    mkdir -p "$mount" "$mount.backing"
    # In a process group of its own (set -m), which a ^C does not reach: it
    # ends once unmounted, when nothing uses it any more.
    set -m
    "$slow_fs" --delay-us $((delay * 1000)) "$mount.backing" "$mount" -f </dev/null &
    set +m
    daemons+=($!)
    mounts+=("$mount")
    if ! wait_for_mount "$mount" "$!"; then
      latency+=("$slow_fs could not mount $mount (see its message above)")
      return
    fi
  done
  latency=(--latency "$work/latency")
}
mount_slow_targets
[ "${latency[0]}" = --latency ] || echo "$0: skipping the latency scenarios: ${latency[1]}" >&2

# --- The share: sshfs onto a private sshd on localhost ----------------------
# Starts sshd on a free port of 127.0.0.1 with a throwaway host key, lets in
# only a key made here, and mounts $work/share.backing through sshfs at
# $work/share; or says why not.
share=(--share-skipped)
start_share() {
  local dir="$work/ssh" port reason="" tool sshd
  if [ "$(id -u)" -ne 0 ]; then
    reason="starting a private sshd needs root"
  elif [ ! -c /dev/fuse ]; then
    reason="there is no /dev/fuse"
  else
    for tool in sshd sshfs ssh ssh-keygen fusermount3 rsync; do
      if ! PATH="$PATH:/usr/sbin" command -v "$tool" >/dev/null; then
        reason="$tool is missing"
        break
      fi
    done
  fi
  if [ -n "$reason" ]; then
    share+=("$reason")
    return
  fi
  sshd="$(PATH="$PATH:/usr/sbin" command -v sshd)"
  rm -rf "$dir"
  mkdir -p "$dir" "$work/share" "$work/share.backing"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  printf '%s\n' "Port $port" "ListenAddress 127.0.0.1" "HostKey $dir/host_key" \
    "AuthorizedKeysFile $dir/authorized_keys" "PidFile none" "PasswordAuthentication no" \
    "KbdInteractiveAuthentication no" "PermitRootLogin prohibit-password" "StrictModes no" \
    "UsePAM no" "Subsystem sftp internal-sftp" >"$dir/sshd_config"
  # sshd insists on its privilege separation directory.
  if [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd
    made_privsep=/run/sshd
  fi
  set -m
  "$sshd" -D -e -f "$dir/sshd_config" </dev/null 2>"$dir/sshd.log" &
  set +m
  daemons+=($!)
  local options=(-F /dev/null -p "$port" -i "$dir/client_key" -o IdentitiesOnly=yes
                 -o BatchMode=yes -o StrictHostKeyChecking=no
                 -o "UserKnownHostsFile=$dir/known_hosts" -o LogLevel=ERROR)
  local up=""
  for _ in $(seq 1 50); do
    if ssh "${options[@]}" root@127.0.0.1 true </dev/null 2>/dev/null; then
      up=yes
      break
    fi
    sleep 0.1
  done
  if [ -z "$up" ]; then
    share+=("the private sshd let no client in (see $dir/sshd.log)")
    return
  fi
  set -m
  sshfs -f -o ssh_command="ssh ${options[*]}" "root@127.0.0.1:$work/share.backing" \
    "$work/share" </dev/null &
  set +m
  daemons+=($!)
  mounts+=("$work/share")
  if ! wait_for_mount "$work/share" "$!"; then
    share+=("sshfs could not mount $work/share (see its message above)")
    return
  fi
  share=(--share "$work/share" --ssh "ssh ${options[*]}")
}
start_share
[ "${share[0]}" = --share ] || echo "$0: skipping the share scenarios: ${share[1]}" >&2
# --- end of the share ---------------------------------------------------------

# In a process group of its own, so that the way out ends the command it is
# timing too; waited for in the background, so that a signal to this script
# is acted on at once.
set -m
python3 "$here/bench/whole_run.py" --tool "$build/ramifexor" --walk "$build/ramifexor_bare_walk" \
  --work "$work" --chart "$chart" "${latency[@]}" "${share[@]}" "$@" </dev/null &
set +m
runner=$!
status=0
wait "$runner" || status=$?
runner=""
exit "$status"
