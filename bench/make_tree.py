#!/usr/bin/env python3
"""Makes a benchmark tree from a fixed seed, so that every run times the same bytes.

  make_tree.py small DIR [DIRECTORIES FILES_PER_DIRECTORY]   files of 1-16 KiB
  make_tree.py large DIR [COUNT SIZE_MIB]                    files of random bytes
  make_tree.py sparse DIR [SIZE_MIB]                         one file, 4 KiB of data
  make_tree.py tiny DIR [DIRECTORIES FILES_PER_DIRECTORY]    files of 0-64 bytes
"""
import os
import random
import sys


def small(root, directories=200, per_directory=100):
    rng = random.Random(20261216)
    for d in range(directories):
        path = os.path.join(root, "d%04d" % d)
        os.makedirs(path, exist_ok=True)
        for f in range(per_directory):
            size = rng.randint(1024, 16 * 1024)
            with open(os.path.join(path, "f%03d.dat" % f), "wb") as out:
                out.write(rng.randbytes(size))


def tiny(root, directories=1000, per_directory=1000):
    rng = random.Random(1000000)
    for d in range(directories):
        path = os.path.join(root, "d%04d" % d)
        os.makedirs(path, exist_ok=True)
        for f in range(per_directory):
            with open(os.path.join(path, "t%04d" % f), "wb") as out:
                out.write(rng.randbytes(rng.randint(0, 64)))


def large(root, count=4, size_mib=256):
    rng = random.Random(42)
    os.makedirs(root, exist_ok=True)
    for i in range(count):
        with open(os.path.join(root, "large%d.bin" % i), "wb") as out:
            for _ in range(size_mib):
                out.write(rng.randbytes(1 << 20))


def sparse(root, size_mib=1024):
    os.makedirs(root, exist_ok=True)
    path = os.path.join(root, "sparse.bin")
    with open(path, "wb") as out:
        out.truncate(size_mib << 20)
        out.seek((size_mib << 19))
        out.write(random.Random(7).randbytes(4096))


if __name__ == "__main__":
    kind, root, *numbers = sys.argv[1:]
    {"small": small, "large": large, "sparse": sparse, "tiny": tiny}[kind](root, *map(int, numbers))
