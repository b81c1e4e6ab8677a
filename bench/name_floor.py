#!/usr/bin/env python3
"""Floors for a first copy of one flat directory onto a slow target.

  name_floor.py create SOURCE TARGET [--threads N]
  name_floor.py stage SOURCE TARGET [--threads N]
  name_floor.py aside SOURCE TARGET [--threads N]

Each makes TARGET (which must not exist) and the directories SOURCE holds,
one level deep, and then, for every file of SOURCE and of those directories,
works on the target's files from N threads (32 unless told) at once, each
thread a loop over its share of the names:

  create  makes an empty file of the name, exclusively, and closes it: no
          content, no time. No tool that makes the files can be faster.
  stage   does what a copy that never shows a half-written file needs at the
          least: creates a temporary file of its own exclusively, writes the
          source's content in one call, gives it the source's last-write time,
          closes it and renames it to the name. No look-up, no check: this is
          the floor of such a copy, not a safe one.
  aside   as stage, but each thread's temporary file lies in a directory of
          its own inside TARGET (made first, removed last), so that only the
          rename touches the file's directory itself.

The kernel lets one call at a time make or rename a name in one directory, so
on a target whose every call is a round trip, these floors tell what a copy
into one directory costs at the least, whatever the number of threads.
"""
import argparse
import os
import sys
import threading


def create(source, target, name):
    os.close(os.open(os.path.join(target, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644))


def stage(source, target, name, temporary):
    path = os.path.join(source, name)
    with open(path, "rb") as inp:
        content = inp.read()
    times = os.stat(path)
    temp = os.path.join(target, temporary)
    fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    try:
        os.write(fd, content)
        os.utime(fd, ns=(times.st_atime_ns, times.st_mtime_ns))
    finally:
        os.close(fd)
    os.rename(temp, os.path.join(target, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["create", "stage", "aside"])
    parser.add_argument("source")
    parser.add_argument("target")
    parser.add_argument("--threads", type=int, default=32)
    args = parser.parse_args()
    names = []
    os.mkdir(args.target)
    for entry in sorted(os.scandir(args.source), key=lambda entry: entry.name):
        if entry.is_dir(follow_symlinks=False):
            os.mkdir(os.path.join(args.target, entry.name))
            names += sorted(os.path.join(entry.name, inner.name)
                            for inner in os.scandir(entry.path) if inner.is_file())
        elif entry.is_file():
            names.append(entry.name)
    failures = []

    def loop(index):
        temporary = ".floor.%d" % index
        try:
            if args.mode == "aside":
                os.mkdir(os.path.join(args.target, temporary))
                temporary += "/file"
            for name in names[index::args.threads]:
                if args.mode == "create":
                    create(args.source, args.target, name)
                elif args.mode == "stage":
                    # Beside the file, in its own directory.
                    stage(args.source, args.target, name,
                          os.path.join(os.path.dirname(name), temporary))
                else:
                    stage(args.source, args.target, name, temporary)
            if args.mode == "aside":
                os.rmdir(os.path.join(args.target, os.path.dirname(temporary)))
        except OSError as error:
            failures.append(error)

    threads = [threading.Thread(target=loop, args=(i,)) for i in range(args.threads)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit("%s: %s" % (sys.argv[0], failures[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
