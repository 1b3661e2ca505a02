# cmake-lint's settings (scripts/lint --other-only). Left out: its naming
# rules (the tree names its variables and functions in lower case, its
# cache options in upper case, as CMake's own modules do), the COMMENT it
# wants on every custom command, and line length (long strings and
# generator expressions stay on one line).
with section("lint"):
    disabled_codes = ["C0103", "C0113", "C0301"]
