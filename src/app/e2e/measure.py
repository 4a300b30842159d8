"""Figures of a running application's whole process tree (the program and
WebKit's web and network processes): CPU in % of one core, proportional set
size from /proc/<pid>/smaps_rollup, and the distinct resident pages of the
tree from /proc/<pid>/pagemap."""

import array
import os
import time

from quenza_app import process_tree

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
PAGE_PRESENT = 1 << 63
FRAME_NUMBER = (1 << 55) - 1


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as source:
                fields = source.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except (OSError, IndexError, ValueError):
            pass
    return total / TICKS


def rollup_mib(pids, fields=("Pss:",)):
    """The sum of these smaps_rollup fields over the processes, in MiB."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as source:
                for line in source:
                    if line.startswith(fields):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def pss_mib(pids):
    return rollup_mib(pids)


def private_mib(pids):
    """Memory no other process shares: unlike PSS, it is not split with other
    programs that map the same pages, but a library page counts here only while
    no other program maps it."""
    return rollup_mib(pids, ("Private_Clean:", "Private_Dirty:"))


def dirty_mib(pids):
    """Memory the processes wrote themselves: unlike private memory, it keeps
    the clean library pages out, which count as private only while no other
    program maps them."""
    return rollup_mib(pids, ("Private_Dirty:",))


def resident_mappings(pid):
    """(start, end) of each mapping of the process that has resident pages."""
    mappings, current = [], None
    with open(f"/proc/{pid}/smaps") as source:
        for line in source:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                start, end = first.split("-")
                current = (int(start, 16), int(end, 16))
            elif first == "Rss:" and current is not None and int(line.split()[1]) > 0:
                mappings.append(current)
    return mappings


def distinct_resident_mib(pids):
    """The pages the processes hold in memory, each counted once however many
    of them map it (a unique set size of the whole tree): unlike PSS it does
    not move with what other programs map, and unlike private memory a library
    page counts whoever else maps it. From the page frame numbers in
    /proc/<pid>/pagemap, which only a process with CAP_SYS_ADMIN (root) sees;
    None without them."""
    frames = set()
    hidden = False
    for pid in pids:
        try:
            mappings = resident_mappings(pid)
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for start, end in mappings:
                    pagemap.seek(start // PAGE * 8)
                    entries = array.array("Q")
                    entries.frombytes(pagemap.read((end - start) // PAGE * 8))
                    for entry in entries:
                        if entry & PAGE_PRESENT:
                            frame = entry & FRAME_NUMBER
                            hidden = hidden or frame == 0
                            frames.add(frame)
        except (OSError, ValueError):
            pass
    return None if hidden or not frames else len(frames) * PAGE / 2**20


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as source:
            return source.read().strip()
    except OSError:
        return "?"


def cpu_and_memory(root, seconds):
    """CPU % of one core over `seconds` and PSS MiB at the end, of the tree
    under `root`: (total CPU, total PSS, {process name: (CPU, PSS, private, dirty)})."""
    pids = process_tree(root)
    before, start = {pid: cpu_seconds([pid]) for pid in pids}, time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    each = {}
    for pid in process_tree(root):
        cpu = 100.0 * (cpu_seconds([pid]) - before.get(pid, 0.0)) / wall
        each[f"{process_name(pid)}[{pid}]"] = (cpu, pss_mib([pid]), private_mib([pid]), dirty_mib([pid]))
    return sum(c for c, *_ in each.values()), sum(p for _, p, *_ in each.values()), each
