#!/usr/bin/env python3
"""Times whole runs of the mirror against the tools users would otherwise pick.

Every scenario runs each command several times, the commands interleaved,
standard output to /dev/null. Prints each run, the medians, the ratios ours /
peer, the peak memory of our runs, a line starting with MISS for every target
not met, a Markdown table and, where gnuplot exists, a PNG chart.

  whole_run.py --tool BIN --walk BIN --work DIR [--runs N] [--tiny] [--big]
               [--million] [--latency DIR | --latency-skipped REASON]
               [--latency-runs N] [--delays MS,...] [--latency-only] [--only TEXT]
               [--share DIR --ssh COMMAND | --share-skipped REASON]

--big adds the 200,000-file tree, also its unchanged rerun with the caches
dropped before each run of each command (root only); --million adds the
first copy of 1,000,000 tiny files, the source read once beforehand and the
order of the commands alternating, so that neither pays the other's
write-back.

Besides, the default worker count is set against the best of /J 2 to 32 (on
all processors and, through taskset, on two), peak memory is measured in
directories of 200,000 files (--big), and one 2 GiB file is copied against
cp with and without sync. --only (repeatable) runs the scenarios whose
names contain TEXT alone. The machine line gives the processors and the load at the start
and at the end.

The latency scenarios mirror a local tree onto targets whose every metadata
call waits 1 or 5 ms: DIR holds, for each delay, the mount point "<MS>ms" of
bench/slow_fs.cc and its backing directory "<MS>ms.backing", both set up by
whole_run.sh. Their figures are medians of --latency-runs runs.

The share scenarios mirror onto DIR, an sshfs mount of "DIR.backing" through
an sshd on localhost, against rsync's own remote mode that writes to the same
directory through `rsync -a -e COMMAND`; whole_run.sh starts both. Their
figures are medians of --latency-runs runs too.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def sh(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)


def timed(command):
    """Seconds of one run of `command`."""
    start = time.perf_counter()
    result = subprocess.run(command, shell=True, stdout=subprocess.DEVNULL)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed: %s" % command)
    return seconds


def peak_memory_kib(command):
    """Peak resident memory of one more run, as GNU time reports it."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "sh", "-c", command],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # A run that failed measured nothing worth a figure.
    if result.returncode != 0:
        sys.exit("failed: %s" % command)
    return int(result.stderr.strip().splitlines()[-1])


class Scenario:
    def __init__(self, name, commands, prepare="", targets=(), memory_mib=None, check=None,
                 warm="", alternate=False):
        self.name = name
        self.warm = warm  # run once before the first run
        self.alternate = alternate  # the commands in reverse order every other time
        self.commands = commands  # [(label, command)], ours first
        self.prepare = prepare
        # [(peer label, highest ratio ours / peer, or None for the ratio alone)]
        self.targets = targets
        self.memory_mib = memory_mib  # None: no extra run to measure memory
        # A function that returns what the copy got wrong, or None. Unlike a
        # miss of a target, that counts on tiny trees too.
        self.check = check
        self.times = {label: [] for label, _ in commands}
        self.memory = []
        self.mount = None  # the slow mount the commands write to, if any
        # (the labels ours is compared with, the highest ratio ours / the
        # fastest of them): ours against the best of several settings.
        self.best_of = None
        # Called with each command's label right after it ran, before the
        # next one's preparation; and a function that gives a line of what
        # it measured, for the report.
        self.after = None
        self.note = None


def run(scenarios, runs, latency_runs, skipped, tiny):
    """Times the scenarios; those whose slow mount went away are dropped."""
    lost = set()
    for scenario in scenarios:
        if scenario.mount in lost:
            continue
        if scenario.warm:
            sh(scenario.warm)
        if scenario.prepare:
            sh(scenario.prepare)
        if scenario.memory_mib:
            scenario.memory.append(peak_memory_kib(scenario.commands[0][1]))
        count = latency_runs if scenario.mount else runs
        # In alternating order each command goes first as often as second:
        # the first after the preparation pays for what it left behind.
        if scenario.alternate:
            count += count % 2
        for i in range(count):
            order = scenario.commands
            if scenario.alternate and i % 2 == 1:
                order = list(reversed(order))
            for label, command in order:
                if scenario.prepare:
                    sh(scenario.prepare)
                seconds = timed(command)
                # Without its mount a command writes to a local directory,
                # fast and wrong. On tiny trees, which only check the script,
                # a mount that something else took away skips its scenarios.
                if scenario.mount and not os.path.ismount(scenario.mount):
                    if not tiny:
                        sys.exit("the slow mount %s went away" % scenario.mount)
                    lost.add(scenario.mount)
                    skipped.append("the scenarios onto %s: it went away" % scenario.mount)
                    break
                scenario.times[label].append(seconds)
                if scenario.after:
                    scenario.after(label)
                print("%-16s run %d %-10s %8.3f s" % (scenario.name, i + 1, label, seconds),
                      flush=True)
            if scenario.mount in lost:
                break
    return [scenario for scenario in scenarios if scenario.mount not in lost]


def report(scenarios, machine, command_line, chart, skipped):
    """The misses of targets, and what the copies got wrong."""
    misses = []
    wrong = []
    rows = []
    chart_rows = []
    notes = []
    for scenario in scenarios:
        medians = {label: statistics.median(t) for label, t in scenario.times.items()}
        ours = medians["ours"]
        peak_mib = max(scenario.memory) / 1024 if scenario.memory else 0
        peers = ", ".join("%s %.3f s" % (label, medians[label])
                          for label, _ in scenario.commands if label != "ours")
        ratios = []
        for peer, limit in scenario.targets:
            ratio = ours / medians[peer]
            if limit is None:
                ratios.append("%.2f x %s" % (ratio, peer))
                chart_rows.append(("%s/%s" % (scenario.name, peer), ratio, float("nan")))
                continue
            ratios.append("%.2f x %s (target %.2f)" % (ratio, peer, limit))
            chart_rows.append(("%s/%s" % (scenario.name, peer), ratio, limit))
            if ratio > limit:
                misses.append("MISS %s: %.2f x %s, target at most %.2f" %
                              (scenario.name, ratio, peer, limit))
        if scenario.best_of:
            labels, limit = scenario.best_of
            best = min(labels, key=lambda label: medians[label])
            ratio = ours / medians[best]
            ratios.append("%.2f x best %s (target %.2f)" % (ratio, best, limit))
            chart_rows.append(("%s/best" % scenario.name, ratio, limit))
            if ratio > limit:
                misses.append("MISS %s: %.2f x the best setting %s, target at most %.2f" %
                              (scenario.name, ratio, best, limit))
        if scenario.note:
            notes.append("%s: %s" % (scenario.name, scenario.note()))
        if scenario.memory_mib and peak_mib > scenario.memory_mib:
            misses.append("MISS %s: peak memory %.1f MiB, target under %d MiB" %
                          (scenario.name, peak_mib, scenario.memory_mib))
        if scenario.check:
            problem = scenario.check()
            if problem:
                wrong.append("WRONG %s: %s" % (scenario.name, problem))
        rows.append("| %s | %.3f s | %s | %s | %s |" %
                    (scenario.name, ours, peers or "-", "; ".join(ratios) or "-",
                     "%.1f MiB" % peak_mib if scenario.memory else "-"))
    print()
    print("Machine: %s" % machine)
    print("Command: %s" % command_line)
    print()
    print("| scenario | ours (median) | peers and floor (median) | ratio | our peak memory |")
    print("|---|---|---|---|---|")
    for row in rows:
        print(row)
    print()
    for note in notes:
        print("Note: %s" % note)
    for reason in skipped:
        print("Skipped: %s" % reason)
    for miss in misses + wrong:
        print(miss)
    if chart and shutil.which("gnuplot") and chart_rows:
        data = chart + ".dat"
        with open(data, "w") as out:
            for i, (name, ratio, limit) in enumerate(chart_rows):
                out.write('%d "%s" %.3f %.3f\n' % (i, name, ratio, limit))
        # Room above the highest bar or target, and the key at the left where
        # the first bars are low, so that neither hides a bar or a target.
        top = max(max(ratio, limit if limit == limit else 0)
                  for _, ratio, limit in chart_rows) * 1.15
        script = (
            'set terminal png size 1000,500; set output "%s";'
            'set style fill solid 0.6; set boxwidth 0.6; set yrange [0:%.2f];'
            'set key top left;'
            'set ylabel "ours / peer (lower is better)"; set xtics rotate by -30;'
            'plot "%s" using 1:3:xtic(2) with boxes title "ratio", '
            '"%s" using 1:4 with points pt 7 title "target"' % (chart, top, data, data))
        subprocess.run(["gnuplot", "-e", script], check=True)
        os.remove(data)
        print("Chart: %s" % chart)
    return misses, wrong


def allocated_kib(path):
    return os.stat(path).st_blocks // 2


# How long the kernel trusts what it learnt of the slow mounts' names and
# attributes: libfuse's default, which bench/slow_fs.cc keeps.
SLOW_FS_CACHE_SECONDS = 1.0

# Highest ratios ours / peer for a first copy and an unchanged rerun onto a
# target whose metadata calls wait DELAY ms, by shape; None: the ratio alone.
LATENCY_TARGETS = {
    (1, "50 dirs", "first copy"): [("rclone", 0.5), ("rsync", 0.15)],
    (1, "one dir", "first copy"): [("rclone", 0.6), ("rsync", None), ("creates", 1.3),
                                   ("staged", None)],
    (1, "50 dirs", "rerun"): [("rclone", 0.5), ("rsync", None)],
    (1, "one dir", "rerun"): [("rclone", 0.5), ("rsync", None)],
    (5, "50 dirs", "first copy"): [("rclone", 0.5), ("rsync", None)],
    (5, "one dir", "first copy"): [("rclone", 0.5), ("rsync", None), ("creates", None),
                                   ("staged", None)],
}


def creates_only(source, target):
    """Makes an empty file in `target` for every file of the flat `source`,
    32 at once: no content, no times. The kernel takes the directory's lock
    for each create, so no command that makes the files there can be faster
    than this, however many calls it makes at once."""
    return ("mkdir -p {t} && cd {s} && find . -maxdepth 1 -type f -printf '%P\\0' | "
            "xargs -0 -P 32 -n 50 sh -c 'cd {t} && for f; do : > \"$f\"; done' sh"
            .format(s=source, t=target))


# --- Floors of copies into one directory, and the share ----------------------
NAME_FLOOR = os.path.join(HERE, "name_floor.py")


def staged_only(source, target):
    """The least a copy that shows no half-written file does for every file
    of the flat `source`, 32 at once: a temporary file of its own created,
    written, given its time, closed and renamed to the name, without a check
    (bench/name_floor.py). Into `target`/d0000, as the other commands."""
    return "mkdir -p {t} && python3 {f} stage {s} {t}/d0000".format(f=NAME_FLOOR, s=source,
                                                                      t=target)


# Highest ratios ours / rsync over ssh on the sshfs share; None: the ratio alone.
SHARE_TARGETS = {
    "first copy": [("rsync ssh", 1.0)],
    "rerun": [("rsync ssh", None)],
}


def share_scenarios(args, tool, make):
    """First copy and unchanged rerun of 5,000 files in 50 directories onto an
    sshfs mount, ours through the mount, rsync in its own remote mode over
    the same sshd into the directory the mount shows. Each writes to a
    target of its own; a first copy's target is put out of the way as on the
    slow targets: ours renamed on the mount and removed behind it, rsync's
    removed on the server's side. A rerun's target is made by our own run and
    given the source's times and modes by rsync -a, so that neither finds
    anything to do."""
    work = args.work
    tree = "%s/latency-dirs" % work
    if not os.path.isdir(tree):
        sh("%s small %s %s" % (make, tree, "5 10" if args.tiny else "50 100"))
    mount, backing = args.share, args.share + ".backing"
    if not os.path.ismount(mount):
        sys.exit("not a mount point: %s" % mount)
    rsync = "rsync -a -e '%s'" % args.ssh
    scenarios = []
    for kind in ("first copy", "rerun"):
        name = "share.%s" % ("first" if kind == "first copy" else "rerun")
        ours, theirs = "%s/%s" % (mount, name), "127.0.0.1:%s/%s.rsync" % (backing, name)
        if kind == "first copy":
            prepare = ("if [ -e {o} ]; then mv -T {o} {m}/.gone.$$ && rm -rf {b}/.gone.$$; fi && "
                       "rm -rf {b}/{n}.rsync".format(o=ours, m=mount, b=backing, n=name))
        else:
            prepare = ("test -d {b}/{n} || {{ {tool} {s} {b}/{n} && rsync -a {s}/ {b}/{n}/; }}; "
                       "test -d {b}/{n}.rsync || rsync -a {s}/ {b}/{n}.rsync/"
                       .format(b=backing, n=name, tool=tool, s=tree))
        prepare += " && sleep %.1f" % (SLOW_FS_CACHE_SECONDS + 0.1)
        scenario = Scenario(
            "sshfs %s" % kind,
            [("ours", "%s %s %s" % (tool, tree, ours)),
             ("rsync ssh", "%s %s/ %s/" % (rsync, tree, theirs))],
            prepare=prepare, targets=SHARE_TARGETS[kind])
        scenario.mount = mount
        scenarios.append(scenario)
    return scenarios
# --- end of the floors and the share ------------------------------------------


def latency_scenarios(args, tool, make):
    """First copies and unchanged reruns of local trees onto slow targets.

    A target is put out of the way by renaming it on the mount, one call, and
    removing it from the backing directory, where that costs no delay: the
    kernel never again asks for the name it cached, which a removal behind its
    back would leave stale. A rerun's target is made once by our own run into
    the backing directory, before the mount is ever asked for it, and given
    the source's times to the nanosecond by rsync, so that no peer finds a
    time to correct (ours keeps times to two seconds, which rsync and rclone
    take for a change and put right in their first rerun only). Before each
    run the kernel's cache of the mount's names and attributes runs out, so
    that no command finds it filled by the one before.
    """
    work = args.work
    shapes = [("50 dirs", "latency-dirs", "5 10" if args.tiny else "50 100"),
              ("one dir", "latency-flat", "1 50" if args.tiny else "1 5000")]
    for _, tree, shape in shapes:
        if not os.path.isdir("%s/%s" % (work, tree)):
            sh("%s small %s/%s %s" % (make, work, tree, shape))
    scenarios = []
    for delay in args.delays:
        mount = "%s/%dms" % (args.latency, delay)
        backing = mount + ".backing"
        if not os.path.ismount(mount):
            sys.exit("not a mount point: %s" % mount)
        for shape, tree, _ in shapes:
            s = "%s/%s" % (work, tree)
            for kind in ("first copy", "rerun"):
                name = "%s.%s" % (tree, "first" if kind == "first copy" else "rerun")
                t = "%s/%s" % (mount, name)
                if kind == "first copy":
                    prepare = ("if [ -e {t} ]; then mv -T {t} {m}/.gone.$$ && "
                               "rm -rf {b}/.gone.$$; fi".format(t=t, m=mount, b=backing))
                else:
                    prepare = ("test -d {b}/{n} || {{ {tool} {s} {b}/{n} && "
                               "rsync -rt {s}/ {b}/{n}/; }}".format(b=backing, n=name, tool=tool,
                                                                    s=s))
                prepare += " && sleep %.1f" % (SLOW_FS_CACHE_SECONDS + 0.1)
                commands = [("ours", "%s %s %s" % (tool, s, t)),
                            ("rsync", "rsync -rt %s/ %s/" % (s, t)),
                            ("rclone", "rclone sync --config /dev/null --transfers 8 "
                             "--checkers 8 %s %s" % (s, t))]
                if shape == "one dir" and kind == "first copy":
                    commands.append(("creates", creates_only(s + "/d0000", t + "/d0000")))
                    commands.append(("staged", staged_only(s + "/d0000", t)))
                scenario = Scenario(
                    "%d ms %s %s" % (delay, shape, kind), commands,
                    prepare=prepare,
                    targets=LATENCY_TARGETS.get((delay, shape, kind),
                                                [("rclone", None), ("rsync", None)]))
                scenario.mount = mount
                scenarios.append(scenario)
    return scenarios


def our_local_workers():
    """How many workers ours takes on a warm local disk without /J: one for
    each processor it may use, two to sixteen. The floor walks with as many
    threads."""
    return min(max(len(os.sched_getaffinity(0)), 2), 16)


# A pattern file as a user who mirrors a home directory or a source tree
# writes it: caches, build output, editors' and systems' leftovers, logs.
# On the benchmark trees (d0000/f000.dat and on) only the last two match,
# one file each directory and one whole directory.
EXCLUDE_PATTERNS = """# caches
.cache/
node_modules/
__pycache__/
.pytest_cache/
.mypy_cache/
.gradle/
.m2/
.npm/
.cargo/registry/
.rustup/
.ccache/
.thumbnails/
Cache/
GPUCache/
ShaderCache/
CachedData/
Code Cache/
.sass-cache/
bower_components/
# build output
/build/
/out/
/dist/
/target/
cmake-build-*/
obj/
bin/Debug/
bin/Release/
*.o
*.obj
*.a
*.so
*.lo
*.la
*.dll
*.exe
*.class
*.jar
*.pyc
*.pyo
*.whl
*.egg-info/
# temporary and backup files
*.tmp
*.temp
*.bak
*.swp
*.swo
*~
.#*
\\#*#
*.orig
*.rej
*.part
*.crdownload
~$*
.~lock.*#
# systems' leftovers
.DS_Store
Thumbs.db
desktop.ini
ehthumbs.db
.Trash-*/
.Spotlight-V100/
.fseventsd/
lost+found/
$RECYCLE.BIN/
System Volume Information/
# logs and dumps
*.log
!keep.log
logs/
core
core.[0-9]*
*.dmp
*.stackdump
hs_err_pid*
npm-debug.log*
yarn-error.log*
# virtual machines and images
*.iso
*.vdi
*.vmdk
*.qcow2
*.vhd
*.vhdx
# editors
.idea/
.vscode/
*.sublime-workspace
*.aux
*.synctex.gz
.Rhistory
*.sqlite-journal
.project
.settings/
# environments
.venv/
venv/
.tox/
.direnv/
.terraform/
# media previews
*.thm
**/previews/**/*.jpg
photos/**/*.raw
# what matches here: one file in each directory, and one directory
f042.dat
/d0001/
"""


def write_exclude_patterns(work):
    path = "%s/excludes.txt" % work
    with open(path, "w") as out:
        out.write(EXCLUDE_PATTERNS)
    return path


def local_scenarios(args, tool, walk, make):
    work = args.work
    small_dirs, large_mib, sparse_mib = (4, 4, 16) if args.tiny else (200, 256, 1024)
    # Each tree is made once; a kept work directory may lack the big one.
    trees = [("small", "small", "%d 100" % small_dirs), ("large", "large", "4 %d" % large_mib),
             ("sparse", "sparse", "%d" % sparse_mib)]
    if args.big and not args.tiny:
        trees.append(("big", "small", "2000 100"))
    for name, kind, shape in trees:
        if not os.path.isdir("%s/%s" % (work, name)):
            sh("%s %s %s/%s %s" % (make, kind, work, name, shape))
    w = work
    scenarios = []
    for tree in ["small"] + (["big"] if args.big and not args.tiny else []):
        s, t = "%s/%s" % (w, tree), "%s/%s.mirror" % (w, tree)
        scenarios.append(Scenario(
            tree + " first copy",
            [("ours", "%s %s %s" % (tool, s, t)),
             ("cp", "cp -r --preserve=timestamps %s %s" % (s, t))],
            prepare="rm -rf %s" % t, targets=[("cp", 1.0)], memory_mib=24))
        scenarios.append(Scenario(
            tree + " rerun",
            [("ours", "%s %s %s" % (tool, s, t)),
             ("rsync", "rsync -rt %s/ %s/" % (s, t)),
             ("floor", "%s --threads %d %s %s" % (walk, our_local_workers(), s, t))],
            prepare="test -d %s || %s %s %s" % (t, tool, s, t),
            targets=[("rsync", 0.45), ("floor", 1.15)], memory_mib=24))
        # The same rerun with 100 exclude patterns of which few match, against
        # the rerun without: the patterns may cost at most 10 %.
        patterns = write_exclude_patterns(w)
        scenarios.append(Scenario(
            tree + " rerun, 100 patterns",
            [("ours", "%s %s %s /XF %s" % (tool, s, t, patterns)),
             ("plain", "%s %s %s" % (tool, s, t))],
            prepare="test -d %s || %s %s %s" % (t, tool, s, t),
            targets=[("plain", 1.10)], alternate=True))

    s, t = w + "/small", w + "/small.workers"
    scenarios.append(Scenario(
        "small first copy /J 16",
        [("ours", "%s %s %s /J 16" % (tool, s, t)),
         ("cp", "cp -r --preserve=timestamps %s %s" % (s, t))],
        prepare="rm -rf %s" % t, targets=[("cp", 0.8)], memory_mib=32))

    if args.big and not args.tiny and os.geteuid() == 0:
        s, t = w + "/big", w + "/big.mirror"
        drop = "sync && echo 3 > /proc/sys/vm/drop_caches"
        scenarios.append(Scenario(
            "big rerun, cold cache",
            [("ours", "%s %s %s" % (tool, s, t)),
             ("rsync", "rsync -rt %s/ %s/" % (s, t)),
             # Each prints every entry's size and time, as a rerun must know
            # them: without, find reads the directories only, not one inode.
            ("2 finds", "find %s -printf '%%s %%T@\\n' > /dev/null & "
             "find %s -printf '%%s %%T@\\n' > /dev/null; wait" % (s, t))],
            prepare="test -d %s || %s %s %s; %s" % (t, tool, s, t, drop),
            targets=[("2 finds", 1.0), ("rsync", None)]))
    if args.million and not args.tiny:
        s, t = w + "/million", w + "/million.mirror"
        if not os.path.isdir(s):
            sh("%s tiny %s 1000 1000" % (make, s))
        scenarios.append(Scenario(
            "million tiny first copy",
            [("ours", "%s %s %s" % (tool, s, t)),
             ("cp", "cp -r --preserve=timestamps %s %s" % (s, t))],
            prepare="rm -rf %s && sync" % t, targets=[("cp", 0.6)],
            warm="tar cf - %s > /dev/null" % s, alternate=True))

    small, mirror = w + "/small", w + "/small.mirror"
    orphans = w + "/orphans.template"
    sh("rm -rf %s && cp -a %s %s" % (orphans, small, orphans))
    sh("for d in $(seq 1 100); do mkdir -p %s/gone$d; for f in $(seq 1 %d); do "
       ": > %s/gone$d/f$f; done; done" % (orphans, 2 if args.tiny else 100, orphans))
    target = w + "/orphans"
    scenarios.append(Scenario(
        "orphans /LD /LV",
        [("ours", "%s %s %s /LD /LV" % (tool, small, target)),
         ("rsync", "rsync -rt --delete %s/ %s/" % (small, target))],
        prepare="rm -rf %s && cp -a %s %s" % (target, orphans, target),
        targets=[("rsync", 0.9)], memory_mib=24))

    older = w + "/md5.template"
    sh("rm -rf %s && cp -a %s %s && find %s -type f -exec touch -d '2020-01-01' {} +" %
       (older, small, older, older))
    target = w + "/md5"
    scenarios.append(Scenario(
        "/MD5 all due",
        [("ours", "%s %s %s /MD5" % (tool, small, target)),
         ("rsync", "rsync -rtc --checksum-choice=md5 %s/ %s/" % (small, target))],
        prepare="rm -rf %s && cp -a %s %s" % (target, older, target),
        targets=[("rsync", 0.6)], memory_mib=24))

    large, target = w + "/large", w + "/large.mirror"
    scenarios.append(Scenario(
        "large first copy",
        [("ours", "%s %s %s && sync" % (tool, large, target)),
         ("cp", "cp -r --preserve=timestamps %s %s && sync" % (large, target))],
        prepare="rm -rf %s && sync" % target, targets=[("cp", 1.1)], memory_mib=16))
    scenarios.append(Scenario(
        "large /SD",
        [("ours", "%s %s %s /SD && sync" % (tool, large, target)),
         ("plain", "%s %s %s && sync" % (tool, large, target))],
        prepare="rm -rf %s && sync" % target, targets=[("plain", 1.15)], memory_mib=16))

    sparse, target = w + "/sparse", w + "/sparse.mirror"

    def sparse_check():
        used = allocated_kib(target + "/sparse.bin")
        return None if used <= 1024 else "the copy of a sparse file uses %d KiB" % used

    scenarios.append(Scenario(
        "sparse file",
        [("ours", "%s %s %s" % (tool, sparse, target)),
         ("cp", "cp -r --preserve=timestamps %s %s" % (sparse, target))],
        prepare="rm -rf %s" % target, memory_mib=16, check=sparse_check))
    return scenarios


# --- The default worker count, peak memory in huge directories, one large
# file written behind, and the machine's load -------------------------------

# The settings the default is measured against: it should come within 10 %
# of the best of them on the machine it runs on.
WORKER_SETTINGS = (2, 4, 8, 16, 32)


def two_cores():
    """taskset's list of the first two processors this process may use, or
    None where there are fewer or no taskset."""
    usable = sorted(os.sched_getaffinity(0))
    if len(usable) < 2 or not shutil.which("taskset"):
        return None
    return "%d,%d" % (usable[0], usable[1])


def files_in(shape):
    """How many files make_tree.py makes for "DIRECTORIES FILES", as text."""
    directories, files = map(int, shape.split())
    return "{:,}".format(directories * files)


def make_once(make, kind, path, shape):
    if not os.path.isdir(path):
        sh("%s %s %s %s" % (make, kind, path, shape))


def worker_scenarios(args, tool, make, skipped):
    """First copies without /J against the same with each of WORKER_SETTINGS,
    on all processors and on two of them."""
    w = args.work
    pair = two_cores()
    # (tree, its kind and shape for make_tree.py, pinned to two cores, read
    # once beforehand and written back before each run as for the million
    # tiny files)
    rows = [("small", "small", "4 100" if args.tiny else "200 100", True, False)]
    if args.tiny:
        rows.append(("small", "small", "4 100", False, False))
        rows.append(("workers-tiny", "tiny", "4 50", True, True))
    else:
        if args.big:
            rows.append(("big", "small", "2000 100", False, False))
        else:
            skipped.append("the default against the best /J for 200,000 files: needs --big")
        if args.million:
            rows.append(("million", "tiny", "1000 1000", True, True))
        else:
            skipped.append("the default against the best /J for 1,000,000 tiny files: "
                           "needs --million")
    scenarios = []
    for tree, kind, shape, pinned, settle in rows:
        what = "%s %s files" % (files_in(shape), kind)
        if pinned and pair is None:
            skipped.append("the default against the best /J for %s on 2 cores: fewer than "
                           "2 usable processors or no taskset" % what)
            continue
        s, t = "%s/%s" % (w, tree), "%s/%s.workers" % (w, tree)
        make_once(make, kind, s, shape)
        pin = "taskset -c %s " % pair if pinned else ""
        where = "2 cores (taskset -c %s)" % pair if pinned else "%d cores" % len(
            os.sched_getaffinity(0))
        commands = [("ours", "%s%s %s %s" % (pin, tool, s, t))]
        commands += [("/J %d" % n, "%s%s %s %s /J %d" % (pin, tool, s, t, n))
                     for n in WORKER_SETTINGS]
        scenario = Scenario(
            "default vs /J, %s first copy, %s" % (what, where), commands,
            prepare="rm -rf %s%s" % (t, " && sync" if settle else ""),
            warm="tar cf - %s > /dev/null" % s if settle else "")
        scenario.best_of = ([label for label, _ in commands[1:]], 1.10)
        scenarios.append(scenario)
    return scenarios


def memory_scenarios(args, tool, make, skipped):
    """Peak memory of a first run and a rerun of 200,000 tiny files in one
    directory, and in 1,000 directories of 200."""
    if not args.big and not args.tiny:
        skipped.append("peak memory of 200,000 files in one directory: needs --big")
        return []
    w = args.work
    shapes = [("memory-flat", "1 200" if args.tiny else "1 200000"),
              ("memory-dirs", "10 20" if args.tiny else "1000 200")]
    scenarios = []
    for tree, shape in shapes:
        directories = int(shape.split()[0])
        where = "%s files in %s" % (files_in(shape), "one directory" if directories == 1 else
                                    "{:,} directories".format(directories))
        s, t = "%s/%s" % (w, tree), "%s/%s.mirror" % (w, tree)
        make_once(make, "tiny", s, shape)
        scenarios.append(Scenario(
            "memory, %s, first run" % where,
            [("ours", "%s %s %s" % (tool, s, t))],
            prepare="rm -rf %s" % t, memory_mib=32))
        scenarios.append(Scenario(
            "memory, %s, rerun" % where,
            [("ours", "%s %s %s" % (tool, s, t))],
            prepare="test -d %s || %s %s %s" % (t, tool, s, t), memory_mib=32))
    return scenarios


def dirty_mib():
    """What the cache holds that is not yet on the drive: Dirty and
    Writeback of /proc/meminfo, in MiB."""
    total = 0
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith(("Dirty:", "Writeback:")):
                total += int(line.split()[1])
    return total / 1024


def large_file_scenarios(args, tool, make):
    """A first copy of one 2 GiB file, ours against cp followed by sync and
    against cp alone, with what each left in the cache unwritten when it
    returned."""
    w = args.work
    size_mib = 16 if args.tiny else 2048
    s, t = "%s/one-large" % w, "%s/one-large.mirror" % w
    make_once(make, "large", s, "1 %d" % size_mib)
    left = {}
    cp = "cp -r --preserve=timestamps %s %s" % (s, t)
    # The cache is read the moment each command returns, by the command line
    # itself, before the next preparation writes it back. It holds what the
    # rest of the machine wrote, too.
    snapshot = "%s/one-large.dirty" % w
    read = ("grep -E '^(Dirty|Writeback):' /proc/meminfo | awk '{s += $2} END {print s}' > %s"
            % snapshot)
    commands = [("ours", "%s %s %s && %s" % (tool, s, t, read)),
                ("cp + sync", "%s && sync && %s" % (cp, read)),
                ("cp", "%s && %s" % (cp, read))]

    def after(label):
        with open(snapshot) as kib:
            left.setdefault(label, []).append(int(kib.read()) / 1024)

    def note():
        return "unwritten in the cache when the command returned (median): " + ", ".join(
            "%s %.0f MiB" % (label, statistics.median(left[label]))
            for label, _ in commands if left.get(label))

    scenario = Scenario(
        "one %d MiB file, first copy" % size_mib, commands,
        prepare="rm -rf %s && sync" % t, targets=[("cp + sync", 1.0), ("cp", None)],
        memory_mib=16)
    scenario.after = after
    scenario.note = note
    return [scenario]


def processors():
    """The processors there are, those this process may use, and a CPU
    quota of its control group if one is set."""
    line = "%d processors, %d usable" % (os.cpu_count(), len(os.sched_getaffinity(0)))
    try:
        with open("/sys/fs/cgroup/cpu.max") as quota:
            limit, period = quota.read().split()
        if limit != "max":
            line += ", CPU quota %.1f processors" % (int(limit) / int(period))
    except (OSError, ValueError):
        pass
    return line


def load_average():
    with open("/proc/loadavg") as load:
        return " ".join(load.read().split()[:3])


def our_scenarios(args, tool, make, skipped):
    return (worker_scenarios(args, tool, make, skipped) +
            memory_scenarios(args, tool, make, skipped) + large_file_scenarios(args, tool, make))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--walk", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--tiny", action="store_true", help="small trees: checks the script only")
    parser.add_argument("--big", action="store_true", help="also the 200,000-file tree")
    parser.add_argument("--million", action="store_true", help="also 1,000,000 tiny files")
    parser.add_argument("--chart", default="")
    parser.add_argument("--latency", default="", help="the slow mounts, see above")
    parser.add_argument("--latency-skipped", default="", help="why there are no slow mounts")
    parser.add_argument("--latency-runs", type=int, default=3)
    parser.add_argument("--delays", default="1,5", help="which slow mounts, in ms")
    parser.add_argument("--latency-only", action="store_true")
    parser.add_argument("--share", default="", help="the sshfs mount, see above")
    parser.add_argument("--ssh", default="", help="the ssh command that reaches its server")
    parser.add_argument("--share-skipped", default="", help="why there is no sshfs mount")
    parser.add_argument("--only", action="append", default=[],
                        help="only the scenarios whose name contains this text (repeatable)")
    args = parser.parse_args()
    args.delays = [int(ms) for ms in args.delays.split(",")]

    tool, walk, work = args.tool, args.walk, args.work
    make = "python3 %s/make_tree.py" % HERE
    skipped = []
    if args.latency:
        latency = latency_scenarios(args, tool, make)
    else:
        latency = []
        skipped.append("the scenarios onto slow targets: %s" %
                       (args.latency_skipped or "no --latency given"))
    if args.share:
        latency += share_scenarios(args, tool, make)
    else:
        skipped.append("the scenarios onto an sshfs share: %s" %
                       (args.share_skipped or "no --share given"))
    load_at_start = load_average()
    scenarios = [] if args.latency_only else local_scenarios(args, tool, walk, make)
    if not args.latency_only:
        scenarios += our_scenarios(args, tool, make, skipped)
    if args.only:
        def chosen(scenario):
            return any(text in scenario.name for text in args.only)
        scenarios = [scenario for scenario in scenarios if chosen(scenario)]
        latency = [scenario for scenario in latency if chosen(scenario)]
    runs = 1 if args.tiny else args.runs
    timed_scenarios = run(scenarios + latency, runs, 1 if args.tiny else args.latency_runs,
                          skipped, args.tiny)
    if not args.latency_only:
        sparse, target = work + "/sparse", work + "/sparse.mirror"
        sh("rm -rf %s && %s %s %s" % (target, tool, sparse, target))
    fs = subprocess.run(["stat", "-f", "-c", "%T", work], capture_output=True,
                        text=True).stdout.strip()
    machine = "%s, %s; load (1, 5, 15 min) at start %s, at end %s" % (
        processors(), fs, load_at_start, load_average())
    # A chart of the slow targets alone would replace the whole one.
    chart = "" if args.latency_only else args.chart
    misses, wrong = report(timed_scenarios, machine, " ".join(sys.argv), chart, skipped)
    # Tiny trees check the script, whose figures mean nothing, and what the
    # copies did, which means as much at any size.
    return 1 if wrong or (misses and not args.tiny) else 0


if __name__ == "__main__":
    sys.exit(main())
