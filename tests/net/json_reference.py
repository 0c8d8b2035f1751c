#!/usr/bin/python3
"""Reference side of the JSON tests: Python's json module.

gen DIR COUNT SEED   writes DIR/doc_N.json, documents of random shape, plus DIR/edge_N.json, fixed
                     edge cases (escapes, surrogate pairs, int64 bounds, exponents, blanks).
check DIR SUFFIX TOL for every doc/edge file F, compares json.loads(F) with json.loads(F + SUFFIX),
                     the tree our reader built and dumped; TOL is the relative tolerance of doubles
                     ("print" for the printed round trip: 6 places of %f or 7 digits of %e).
Prints one line per mismatch and exits 1 when there is any.
"""
import json
import math
import os
import random
import sys

EDGE = [
    '[]', '{}', '[[]]', '[{}]', '{"a":[]}', ' \t\r\n[ 1 , 2 ]\n ',
    '"\\u00e9\\u20ac\\ud83c\\udfb5"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u001f\\u0001"',
    '[9223372036854775807,-9223372036854775808,0,-0]', '[1E2,1e+2,2.5E-1,-1.5e1]',
    '[0.5,-0.25,123456.789012,1.0,10.000]', '{"k\\u00e9y":"v","K2":{"x":[true,false,null]}}',
    '"' + 'x' * 5000 + '"', '[' * 100 + ']' * 100, '{"a":' * 50 + '1' + '}' * 50,
    '"\u00e9\u4e2d\U0001f3b5"', '[1,[2,[3,[4,{"d":"deep"}]]]]',
]

def rand_string(rng):
    alphabet = 'abcXYZ 09_-"\\/\b\f\n\r\t\x01\x1f\u00e9\u00ff\u0100\u4e2d\uffff\U0001f3b5\U0010ffff'
    return ''.join(rng.choice(alphabet) for _ in range(rng.randint(0, 12)))

def rand_double(rng):
    # Magnitudes our number grammar keeps to 1e-15: between 0.1 and 1e9, not integral.
    while True:
        v = rng.uniform(0.1, 10.0) * 10 ** rng.randint(0, 8)
        if v != int(v):
            return -v if rng.random() < 0.5 else v

def rand_value(rng, depth):
    kinds = ['null', 'bool', 'int', 'double', 'string'] + (['array', 'object'] * 2 if depth < 6 else [])
    k = rng.choice(kinds)
    if k == 'null':
        return None
    if k == 'bool':
        return rng.random() < 0.5
    if k == 'int':
        return rng.choice([rng.randint(-1000, 1000), rng.randint(-2 ** 63, 2 ** 63 - 1)])
    if k == 'double':
        return rand_double(rng)
    if k == 'string':
        return rand_string(rng)
    if k == 'array':
        return [rand_value(rng, depth + 1) for _ in range(rng.randint(0, 5))]
    out, folded = {}, set()
    for _ in range(rng.randint(0, 5)):
        key = rand_string(rng)
        if key.lower() in folded:  # our lookups fold ASCII case: the first key wins
            continue
        folded.add(key.lower())
        out[key] = rand_value(rng, depth + 1)
    return out

def equal(a, b, tol, printed, path, out):
    if isinstance(a, bool) or a is None or isinstance(b, bool) or b is None:
        if a is not b and a != b or type(a) != type(b):
            out.append(f'{path}: {a!r} != {b!r}')
        return
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        if isinstance(a, int) and not isinstance(b, int) and not printed:
            out.append(f'{path}: int {a} read as {b!r}')
        elif isinstance(a, int) and isinstance(b, int):
            if a != b:
                out.append(f'{path}: {a} != {b}')
        elif printed:
            # %f keeps 6 places; %e keeps 7 significant digits.
            if abs(a - b) > max(6e-7, 6e-7 * abs(a)):
                out.append(f'{path}: {a!r} printed back as {b!r}')
        elif abs(a - b) > tol * abs(a):
            out.append(f'{path}: {a!r} != {b!r}')
        return
    if type(a) != type(b):
        out.append(f'{path}: type {type(a).__name__} != {type(b).__name__}')
        return
    if isinstance(a, str):
        if a != b:
            out.append(f'{path}: {a!r} != {b!r}')
    elif isinstance(a, list):
        if len(a) != len(b):
            out.append(f'{path}: length {len(a)} != {len(b)}')
            return
        for i, (x, y) in enumerate(zip(a, b)):
            equal(x, y, tol, printed, f'{path}[{i}]', out)
    else:
        if list(a.keys()) != list(b.keys()):
            out.append(f'{path}: keys {list(a.keys())!r} != {list(b.keys())!r}')
            return
        for k in a:
            equal(a[k], b[k], tol, printed, f'{path}.{k}', out)

def main():
    if sys.argv[1] == 'gen':
        folder, count, seed = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        rng = random.Random(seed)
        for i in range(count):
            doc = rand_value(rng, 0)
            text = json.dumps(doc, allow_nan=False, ensure_ascii=rng.random() < 0.5,
                              indent=rng.choice([None, None, 2, '\t']))
            with open(os.path.join(folder, f'doc_{i}.json'), 'w', encoding='utf-8') as f:
                f.write(text)
        for i, text in enumerate(EDGE):
            json.loads(text)
            with open(os.path.join(folder, f'edge_{i}.json'), 'w', encoding='utf-8') as f:
                f.write(text)
        return 0
    folder, suffix, tol = sys.argv[2], sys.argv[3], sys.argv[4]
    printed = tol == 'print'
    tol = 0.0 if printed else float(tol)
    problems = []
    checked = 0
    for name in sorted(os.listdir(folder)):
        if not name.endswith('.json'):
            continue
        with open(os.path.join(folder, name), encoding='utf-8') as f:
            want = json.load(f)
        with open(os.path.join(folder, name + suffix), encoding='utf-8') as f:
            got = json.load(f)
        out = []
        equal(want, got, tol, printed, name, out)
        problems += out[:3]
        checked += 1
    for p in problems:
        print(p)
    print(f'checked {checked} documents, {len(problems)} mismatches')
    return 1 if problems or checked == 0 else 0

if __name__ == '__main__':
    sys.exit(main())
