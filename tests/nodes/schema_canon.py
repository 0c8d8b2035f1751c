#!/usr/bin/python3
# Reads one node type's schema as JSON (the output of `vxrun schema TYPE`) and prints each
# property record as sorted lines "property|key|value": texts JSON-quoted, booleans true/false,
# numbers as the bits of the nearest float32 in hex (JSON does not tell float from int).
import json
import struct
import sys

schema = json.load(sys.stdin)
lines = []
for name, record in schema["properties"].items():
    for key, value in record.items():
        if isinstance(value, bool):
            text = "true" if value else "false"
        elif isinstance(value, (int, float)):
            text = struct.pack("<f", float(value)).hex()
        else:
            text = json.dumps(value)
        lines.append(f"{name}|{key}|{text}")
for extra in ("configuration", "actions", "events"):
    lines.append(f"#{extra}|{len(schema[extra])}")
lines.append(f"#header|{schema['type']}|{schema['displayName']}|{schema['description']}|{','.join(schema['categories'])}")
print("\n".join(sorted(lines)))
