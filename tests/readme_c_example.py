#!/usr/bin/env python3
"""Writes the C program of README.md (its one ```c block) to OUT, as a user
would save it; fails unless there is exactly one such block.

    readme_c_example.py README.md OUT
"""
import re
import sys

if len(sys.argv) != 3:
    sys.exit(__doc__)
with open(sys.argv[1], encoding="utf-8") as f:
    blocks = re.findall(r"^```c\n(.*?)^```$", f.read(), flags=re.S | re.M)
if len(blocks) != 1:
    sys.exit(f"{sys.argv[1]} has {len(blocks)} ```c blocks, not one")
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(blocks[0])
