# The reference of the expression differential test: every input line is a
# Python expression over the helpers below, which follow the expression
# language's integer rules (64-bit wrap, quotient truncated toward zero,
# remainder with the sign of the dividend, shifts by the low six bits).
# Prints "i:<value>", "b:<0|1>" or "err" (division by zero) per line.
import sys


def w(v):
    return ((v + 2**63) % 2**64) - 2**63


def add(a, b):
    return w(a + b)


def sub(a, b):
    return w(a - b)


def mul(a, b):
    return w(a * b)


def neg(a):
    return w(-a)


def quot(a, b):
    if b == 0:
        raise ZeroDivisionError
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def div(a, b):
    return w(quot(a, b))


def mod(a, b):
    return w(a - b * quot(a, b))


def shl(a, b):
    return w(a << (b & 63))


def shr(a, b):
    return a >> (b & 63)


for line in sys.stdin:
    try:
        v = eval(line, {"w": w, "add": add, "sub": sub, "mul": mul, "neg": neg, "div": div, "mod": mod,
                        "shl": shl, "shr": shr})
    except ZeroDivisionError:
        print("err")
        continue
    if isinstance(v, bool):
        print("b:%d" % int(v))
    else:
        print("i:%d" % v)
sys.stdout.flush()
