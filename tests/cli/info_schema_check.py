#!/usr/bin/env python3
"""framesift-cli info --json against docs/info-schema.json and docs/cli.md's key table.

Usage: info_schema_check.py CLI MEDIA_DIR SOURCE_DIR VIDEO...
Each video's output must validate against the schema, and its versioned keys
(schema, video, video.codec ...) must be exactly the rows of the table in
docs/cli.md: a key printed but not documented, or documented but not printed,
fails. A video and audio object must each appear in at least one output, so
that their keys are checked at all.
"""
import json
import re
import subprocess
import sys

import jsonschema

cli, media, source, videos = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]

with open(f"{source}/docs/info-schema.json", encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)

# The rows of the table whose header is "| Key | Type | Unit | Meaning |".
with open(f"{source}/docs/cli.md", encoding="utf-8") as f:
    lines = f.read().splitlines()
start = next(i for i, l in enumerate(lines) if re.match(r"\|\s*Key\s*\|\s*Type\s*\|\s*Unit\s*\|\s*Meaning\s*\|", l))
documented = set()
for line in lines[start + 2:]:
    if not line.startswith("|"):
        break
    documented.add(re.match(r"\|\s*`([^`]+)`", line).group(1))

# The window-style keys come before "schema" and are documented elsewhere.
def versioned_keys(doc):
    keys, seen_schema = set(), False
    for key, value in doc.items():
        seen_schema = seen_schema or key == "schema"
        if not seen_schema:
            continue
        keys.add(key)
        if isinstance(value, dict):
            keys.update(f"{key}.{sub}" for sub in value)
    return keys

failures = []
printed = set()
for video in videos:
    out = subprocess.run([cli, "info", f"{media}/{video}", "--json"], capture_output=True, check=True).stdout
    doc = json.loads(out)
    for error in validator.iter_errors(doc):
        failures.append(f"{video}: {'/'.join(map(str, error.absolute_path))}: {error.message}")
    keys = versioned_keys(doc)
    printed |= keys
    for key in sorted(keys - documented):
        failures.append(f"{video}: prints {key}, which docs/cli.md's table lacks")

for key in sorted(documented - printed):
    failures.append(f"docs/cli.md documents {key}, which no output printed")

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
