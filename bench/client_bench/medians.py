#!/usr/bin/env python3
"""Merges hyperfine JSON exports of several rounds into one table of medians.

    medians.py [--ref NAME] [--title TEXT] ROUND.json...

Every file is one `hyperfine --export-json` run over the same commands (named
with --command-name). The samples of all rounds are pooled per command; the
table shows, per command, the number of runs, the median and the minimum wall
time, the mean CPU time (user + system) and, with --ref, the median divided
by the median of the reference command.
"""

import argparse
import json
import statistics
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ref")
    parser.add_argument("--title", default="command")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    order = []
    times = {}
    cpu = {}  # name -> list of (mean cpu seconds, runs)
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            for result in json.load(f)["results"]:
                name = result["command"]
                if name not in times:
                    order.append(name)
                    times[name] = []
                    cpu[name] = []
                samples = result["times"]
                times[name].extend(samples)
                cpu[name].append((result["user"] + result["system"], len(samples)))

    medians = {name: statistics.median(times[name]) for name in order}
    ref = medians.get(args.ref) if args.ref else None
    if args.ref and ref is None:
        sys.exit("medians.py: no command named " + args.ref)

    width = max([len(args.title)] + [len(n) for n in order]) + 2
    header = args.title.ljust(width) + "%6s %11s %11s %11s" % ("runs", "median_ms", "min_ms",
                                                               "cpu_ms")
    if ref is not None:
        header += " %7s" % "ratio"
    print(header)
    for name in order:
        total_runs = sum(n for _, n in cpu[name])
        mean_cpu = sum(c * n for c, n in cpu[name]) / total_runs if total_runs else 0.0
        line = name.ljust(width) + "%6d %11.2f %11.2f %11.2f" % (
            len(times[name]), medians[name] * 1000, min(times[name]) * 1000, mean_cpu * 1000)
        if ref is not None:
            line += " %7.2f" % (medians[name] / ref)
        print(line)
    if ref is not None:
        print("(ratio: median over the median of %s)" % args.ref)


if __name__ == "__main__":
    main()
