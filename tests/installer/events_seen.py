#!/usr/bin/env python3
"""Whether Wine's eventlog debug channel shows a ReportEventW call: Wine's
ReportEventW writes each insert of an event on a line of its own, at the
event's level (trace: information, warn: warning, err: error).

    events_seen.py SESSION_LOG LEVEL PATTERN...

Exits 0 when consecutive lines of one process at LEVEL hold inserts that
match the PATTERNs (Python regular expressions, each matching the whole
insert as Wine writes it: backslashes doubled), 1 otherwise.
"""
import re
import sys

LINE = re.compile(r'^([0-9a-f]+):(trace|warn|err):eventlog:ReportEventW L"(.*)"$')


def main():
    log, level, *patterns = sys.argv[1:]
    calls = []
    with open(log, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            match = LINE.match(line.rstrip("\r\n"))
            if match:
                calls.append(match.groups())
    for start in range(len(calls) - len(patterns) + 1):
        run = calls[start:start + len(patterns)]
        if all(process == run[0][0] and kind == level and re.fullmatch(pattern, insert)
               for (process, kind, insert), pattern in zip(run, patterns)):
            return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
