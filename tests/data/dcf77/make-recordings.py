#!/usr/bin/env python3
"""Makes the receiver recordings the radio-clock tests replay.

Each is what `zarvoctl dcf77 --record` writes: a `pc` line with the PC's UTC
time at the first edge, a `tz` line, then one `MS STATE` line per CTS edge.
The signal is the DCF77 time code (100 ms mark for a 0, 200 ms for a 1, no
mark in second 59; the minute before a time carries that time's telegram).
Run it again only to change a recording, and say why in the commit.
"""
import datetime as dt
import random

UTC = dt.timezone.utc


def telegram(local, summer):
    """Bits 0..59 of the minute that ends at `local` (German legal time)."""
    bits = [0] * 60
    bits[17], bits[18], bits[20] = (1, 0, 1) if summer else (0, 1, 1)

    def bcd(first, count, value):
        for i in range(count):
            bits[first + i] = (value >> i) & 1

    def field(first, units_count, tens_count, value):
        bcd(first, units_count, value % 10)
        bcd(first + units_count, tens_count, value // 10)

    def parity(first, last):
        bits[last] = sum(bits[first:last]) % 2

    field(21, 4, 3, local.minute)
    parity(21, 28)
    field(29, 4, 2, local.hour)
    parity(29, 35)
    field(36, 4, 2, local.day)
    bcd(42, 3, local.isoweekday())
    field(45, 4, 1, local.month)
    field(50, 4, 4, local.year % 100)
    parity(36, 58)
    return bits


class Signal:
    def __init__(self, seed=1):
        self.t = 0
        self.edges = []
        self.rng = random.Random(seed)
        self.jitter = 0

    def edge(self, at, on):
        if self.jitter:
            at += self.rng.randint(-self.jitter, self.jitter)
        at = max(at, self.edges[-1][0] if self.edges else at)
        self.edges.append((at, on))

    def mark(self, ms, spike=False, skip=False):
        if not skip:
            self.edge(self.t, 1)
            self.edge(self.t + ms, 0)
        if spike:
            self.edge(self.t + 470, 1)
            self.edge(self.t + 474, 0)
        self.t += 1000

    def minute(self, local, summer, start=0, spikes=(), skip=()):
        bits = telegram(local, summer)
        for s in range(start, 59):
            self.mark(200 if bits[s] else 100, spike=s in spikes, skip=s in skip)
        self.t += 1000

    def write(self, path, pc_utc, zone, comment):
        first = self.edges[0][0]
        with open(path, "w") as f:
            for line in comment.strip().splitlines():
                f.write("# " + line + "\n")
            f.write("pc " + pc_utc.strftime("%Y-%m-%dT%H:%M:%S.") + "%03d" % (pc_utc.microsecond // 1000) + "\n")
            f.write("tz " + zone + "\n")
            for at, on in self.edges:
                f.write("%d %d\n" % (at - first, on))


def minutes(first, n):
    return [first + dt.timedelta(minutes=i) for i in range(n)]


# Clean: the receiver is switched on in second 41 of the minute before
# 05:07; that rest of a minute is incomplete, 05:07 sets the clock, which
# was 2 s ahead.
s = Signal()
for m in minutes(dt.datetime(2026, 12, 12, 5, 6), 2):
    s.minute(m, False, start=41 if m.minute == 6 else 0)
s.mark(100)
s.write("clean.rec", dt.datetime(2026, 12, 12, 4, 5, 43, 0, UTC), "Europe/Berlin",
        "Clean signal, switched on in the middle of a minute; PC 2 s ahead.")

# Disturbed: +-12 ms jitter on every edge and a 4 ms spike in the first
# minute, which reads as one bit too many and spoils that minute (one
# error); the second sets the clock.
s = Signal(seed=7)
s.jitter = 12
first = dt.datetime(2026, 7, 15, 9, 58)
s.minute(first, True, spikes=(12,))
s.minute(first + dt.timedelta(minutes=1), True)
s.mark(100)
s.write("disturbed.rec", dt.datetime(2026, 7, 15, 7, 57, 0, 400000, UTC), "Europe/Berlin",
        "Summer time, jitter of 12 ms on every edge, a spike; PC 0.4 s ahead.")

# PC far off: a PC kept in UTC whose clock is 2 h 17 min behind; two
# telegrams in a row are needed before the clock is set.
s = Signal()
for m in minutes(dt.datetime(2026, 3, 2, 14, 30), 2):
    s.minute(m, False)
s.mark(100)
s.write("faroff.rec", dt.datetime(2026, 3, 2, 11, 12, 0, 0, UTC), "UTC",
        "PC in UTC, its clock 2 h 17 min behind.")

# Lost: the receiver's signal stops in the first minute.
s = Signal()
s.minute(dt.datetime(2026, 12, 12, 5, 7), False)
s.edges = [e for e in s.edges if e[0] < 31000]
s.write("lost.rec", dt.datetime(2026, 12, 12, 4, 6, 0, 0, UTC), "Europe/Berlin",
        "The signal stops after 31 seconds.")
