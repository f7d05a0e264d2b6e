#!/usr/bin/env python3
"""Two pseudo-terminals joined like a null-modem cable: what one side writes the other
reads. Prints the two device paths, one a line, then carries bytes until it is ended.
Wine maps a COM port to each, so that two Windows programs talk over serial ports."""
import os
import select
import sys
import tty

ends = []
for _ in range(2):
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    # Our own handle on the slave keeps the master readable while a program closes and
    # reopens its port.
    ends.append((master, slave, os.ttyname(slave)))
for _, _, name in ends:
    print(name)
sys.stdout.flush()
a, b = ends[0][0], ends[1][0]
while True:
    ready, _, _ = select.select([a, b], [], [])
    for fd in ready:
        try:
            data = os.read(fd, 4096)
        except OSError:
            continue
        os.write(b if fd == a else a, data)
