#!/usr/bin/env python3
"""Lists product files over 400 lines and functions over 60 lines.

Functions are found the way clang-format lays them out here: a definition's
opening brace alone at the start of a line, its closing brace likewise.
Exit status 1 when anything is over."""
import pathlib
import sys

ROOTS = ["upgrade", "common", "convert", "netreach", "tools"]
FILE_LIMIT, FUNCTION_LIMIT = 400, 60


def main() -> int:
    top = pathlib.Path(__file__).resolve().parent.parent
    over = []
    for root in ROOTS:
        for path in sorted((top / root).rglob("*")):
            if path.suffix not in (".cpp", ".h", ".py"):
                continue
            lines = path.read_text(errors="replace").splitlines()
            name = path.relative_to(top)
            if len(lines) > FILE_LIMIT:
                over.append(f"{name}: {len(lines)} lines")
            if path.suffix == ".py":
                continue
            start = None
            for number, line in enumerate(lines, 1):
                if line == "{":
                    start = number
                elif line == "}" and start is not None:
                    body = number - start - 1
                    if body > FUNCTION_LIMIT:
                        over.append(f"{name}:{start - 1}: function of {body} lines: "
                                    f"{lines[start - 2].strip()}")
                    start = None
    print("\n".join(over) if over else "all within the limits")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
