#!/usr/bin/env python3
"""Compares the agent's value rules with python3's, which they follow.

For every file of every saved corpus, the file's bytes are decoded as UTF-8
with each ill-formed sequence replaced by U+FFFD, as the agent decodes a
request body; then int() of that text is compared with the agent's integer
reading and json.loads() of it with the agent's JSON accept/reject.

usage: values_reference.py VALUE_VERDICTS CORPUS_FOLDER
"""
import json
import pathlib
import subprocess
import sys

# The agent's limits are Python's defaults from 3.11 on; older versions have
# no digit limit, so texts near it are left out there.
DIGIT_LIMIT = 4300
HAS_DIGIT_LIMIT = hasattr(sys, "set_int_max_str_digits")
if HAS_DIGIT_LIMIT:
    sys.set_int_max_str_digits(DIGIT_LIMIT)


def python_integer(text):
    try:
        return str(int(text))
    except ValueError:
        return "error"


def python_json(text):
    try:
        json.loads(text)
        return "accept"
    except RecursionError:
        return "deep"
    except ValueError:
        return "reject"


def near_digit_limit(text):
    return sum(c.isdigit() for c in text) > DIGIT_LIMIT - 10


def main():
    tool, corpus = sys.argv[1], pathlib.Path(sys.argv[2])
    files = sorted(p for p in corpus.glob("*/*") if p.is_file())
    if not files:
        print(f"no saved inputs under {corpus}", file=sys.stderr)
        return 1
    output = subprocess.run([tool, *map(str, files)], check=True, capture_output=True,
                            text=True).stdout.splitlines()
    if len(output) != len(files):
        print(f"{tool} gave {len(output)} verdicts for {len(files)} files", file=sys.stderr)
        return 1
    differences = 0
    compared = 0
    for path, line in zip(files, output):
        agent_integer, agent_json = line.split("\t")
        text = path.read_bytes().decode("utf-8", errors="replace")
        if not HAS_DIGIT_LIMIT and near_digit_limit(text):
            continue
        compared += 1
        expected_integer = python_integer(text)
        if agent_integer != expected_integer:
            differences += 1
            print(f"{path}: integer reading {agent_integer[:60]!r}, python3 {expected_integer[:60]!r}")
        expected_json = python_json(text)
        if "deep" not in (agent_json, expected_json) and agent_json != expected_json:
            differences += 1
            print(f"{path}: JSON {agent_json}, python3 {expected_json}")
    print(f"{compared} inputs compared, {differences} differences")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
