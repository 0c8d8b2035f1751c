#!/usr/bin/python3
"""Big-number cases with results from Python's integers, under sign-and-magnitude semantics:
division truncates towards zero with the remainder taking the dividend's sign (-7/2 = -3 r -1),
a right shift shifts the magnitude (-5 >> 1 = -2), mod gives 0..m-1 and fails for m <= 0.

    bignum_reference.py SEED COUNT   prints one case a line: op, operands, expected results
Numbers print as signed hexadecimal (-0x1f); "fail" marks a call that must fail."""
import math
import random
import sys

seed, count = int(sys.argv[1]), int(sys.argv[2])
rng = random.Random(seed)


def operand(limbs=None, signed=True):
    limbs = limbs or rng.randint(1, 70)
    shape = rng.randrange(6)
    if shape == 0:
        v = (1 << (64 * limbs)) - 1                      # every bit set
    elif shape == 1:
        v = 1 << rng.randrange(64 * limbs)               # a power of two
    elif shape == 2:
        v = rng.getrandbits(64 * limbs) | (1 << (64 * limbs - 1))  # top bit of the top limb set
    else:
        v = rng.getrandbits(64 * limbs - rng.randrange(64))
    if signed and rng.randrange(2):
        v = -v
    return v


def tdiv(a, b):
    q = abs(a) // abs(b)
    if (a < 0) != (b < 0):
        q = -q
    return q, a - q * b


def h(v):
    return hex(v)


out = []
for _ in range(count):
    op = rng.choice(["add", "sub", "mul", "div", "mod", "shl", "shr", "cmp", "gcd", "inv", "exp"])
    a, b = operand(), operand()
    if op == "add":
        out.append(f"add {h(a)} {h(b)} {h(a + b)}")
    elif op == "sub":
        out.append(f"sub {h(a)} {h(b)} {h(a - b)}")
    elif op == "mul":
        out.append(f"mul {h(a)} {h(b)} {h(a * b)}")
    elif op == "div":
        if rng.randrange(3) == 0:  # quotients of a few limbs: the estimate's corrections matter
            b = operand(rng.randint(1, 8))
        q, r = tdiv(a, b)
        out.append(f"div {h(a)} {h(b)} {h(q)} {h(r)}")
    elif op == "mod":
        out.append(f"mod {h(a)} {h(b)} " + (h(a % b) if b > 0 else "fail"))
    elif op == "shl":
        k = rng.randrange(0, 1500)
        out.append(f"shl {h(a)} {k} {h(a << k if a >= 0 else -((-a) << k))}")
    elif op == "shr":
        k = rng.randrange(0, 4600)
        m = abs(a) >> k
        out.append(f"shr {h(a)} {k} {h(m if a >= 0 else -m)}")
    elif op == "cmp":
        if rng.randrange(4) == 0:
            b = a
        out.append(f"cmp {h(a)} {h(b)} {(a > b) - (a < b)} {(abs(a) > abs(b)) - (abs(a) < abs(b))}")
    elif op == "gcd":
        g = operand(rng.randint(1, 4), False)
        a, b = a * g, b * g
        out.append(f"gcd {h(a)} {h(b)} {h(math.gcd(a, b))}")
    elif op == "inv":
        n = abs(operand(rng.randint(1, 40))) | 1
        if n < 2:
            n = 3
        try:
            out.append(f"inv {h(a)} {h(n)} {h(pow(a, -1, n))}")
        except ValueError:
            out.append(f"inv {h(a)} {h(n)} fail")
    else:
        limbs = rng.choice([1, 2, 3, 8, 16, 32])
        n = abs(operand(limbs, False)) | 1
        e = abs(operand(rng.randint(1, limbs), False))
        base = abs(operand(rng.randint(1, 2 * limbs), False))
        out.append(f"exp {h(base)} {h(e)} {h(n)} {h(pow(base, e, n))}")
print("\n".join(out))
