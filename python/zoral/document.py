"""JSON text as the zoral command writes it: objects and lists indented by two blanks, one
member per line, texts with only the characters JSON requires escaped, numbers in the
command's notation (whole numbers as digits; other numbers in the digits of the Grisu2
method, which read back the same, with ".0" on whole values and an exponent only below 1e-4
or from 1e15 up)."""
import math
import struct

_ESCAPES = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
            "\t": "\\t"}


def text(s):
    out = ['"']
    for ch in s:
        e = _ESCAPES.get(ch)
        if e is not None:
            out.append(e)
        elif ch < " ":
            out.append("\\u%04x" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


_M64 = (1 << 64) - 1


def _cached_powers():
    """Normalised 64-bit approximations f * 2^e of 10^k, k = -300, -292, ..., 324, rounded to
    nearest: the powers the Grisu2 digit generation scales by."""
    out = []
    for k in range(-300, 325, 8):
        if k >= 0:
            n = 10 ** k
            e = n.bit_length() - 64
            f = n << -e if e < 0 else (n + (1 << (e - 1))) >> e if e > 0 else n
        else:
            d = 10 ** -k
            e = -(64 + (d.bit_length() - 1))
            while True:
                f = ((1 << -e) * 2 + d) // (2 * d)  # 2^-e / d, rounded
                if f >= 1 << 63:
                    break
                e -= 1
        if f >> 64:
            f >>= 1
            e += 1
        out.append((f, e, k))
    return out


_CACHED_POWERS = _cached_powers()


def _mul(xf, xe, yf, ye):
    """x * y keeping the upper 64 bits of the product, rounded (ties up) at bit 31 of the
    lower half, as the 32-bit limb product does."""
    u_lo, u_hi, v_lo, v_hi = xf & 0xFFFFFFFF, xf >> 32, yf & 0xFFFFFFFF, yf >> 32
    p0, p1, p2, p3 = u_lo * v_lo, u_lo * v_hi, u_hi * v_lo, u_hi * v_hi
    q = (p0 >> 32) + (p1 & 0xFFFFFFFF) + (p2 & 0xFFFFFFFF) + (1 << 31)
    return (p3 + (p2 >> 32) + (p1 >> 32) + (q >> 32)) & _M64, xe + ye + 64


def _normalize(f, e):
    while not f >> 63:
        f <<= 1
        e -= 1
    return f, e


def _grisu2(value):
    """The digits and decimal exponent of a positive finite double, by Grisu2: value is close
    to DIGITS x 10^exponent and reads back as value; the digits are the shortest in almost
    every case (these are the digits the zoral command writes)."""
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    E, F = bits >> 52, bits & ((1 << 52) - 1)
    vf, ve = (F, -1074) if E == 0 else (F + (1 << 52), E - 1075)
    lower_closer = F == 0 and E > 1
    mpf, mpe = _normalize(2 * vf + 1, ve - 1)
    mmf, mme = (4 * vf - 1, ve - 2) if lower_closer else (2 * vf - 1, ve - 1)
    mmf, mme = mmf << (mme - mpe), mpe
    wf, we = _normalize(vf, ve)

    f = -60 - mpe - 1
    k = _trunc_div(f * 78913, 1 << 18) + (1 if f > 0 else 0)  # about log10(2^f), rounded up
    index = (300 + k + 7) // 8
    cf, ce, ck = _CACHED_POWERS[index]
    w = _mul(wf, we, cf, ce)
    w_minus = _mul(mmf, mme, cf, ce)
    w_plus = _mul(mpf, mpe, cf, ce)
    m_minus = (w_minus[0] + 1, w_minus[1])
    m_plus = (w_plus[0] - 1, w_plus[1])
    return _digit_gen(m_minus, w, m_plus, -ck)


def _trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def _round(digits, dist, delta, rest, ten_k):
    while rest < dist and delta - rest >= ten_k and (rest + ten_k < dist or dist - rest > rest + ten_k - dist):
        digits[-1] -= 1
        rest += ten_k


def _digit_gen(m_minus, w, m_plus, decimal_exponent):
    delta = (m_plus[0] - m_minus[0]) & _M64
    dist = (m_plus[0] - w[0]) & _M64
    shift = -m_plus[1]
    one = 1 << shift
    p1 = m_plus[0] >> shift
    p2 = m_plus[0] & (one - 1)
    n = len(str(p1)) if p1 else 1
    pow10 = 10 ** (n - 1)
    digits = []
    while n > 0:
        d, p1 = divmod(p1, pow10)
        digits.append(d)
        n -= 1
        rest = (p1 << shift) + p2
        if rest <= delta:
            decimal_exponent += n
            _round(digits, dist, delta, rest, pow10 << shift)
            return digits, decimal_exponent
        pow10 //= 10
    m = 0
    while True:
        p2 *= 10
        digits.append(p2 >> shift)
        p2 &= one - 1
        m += 1
        delta = (delta * 10) & _M64
        dist = (dist * 10) & _M64
        if p2 <= delta:
            break
    decimal_exponent -= m
    _round(digits, dist, delta, p2, one)
    return digits, decimal_exponent


def number(x):
    if not math.isfinite(x):
        return "null"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    x = abs(x)
    if x == 0:
        return sign + "0.0"
    ds, exponent = _grisu2(x)
    digits = "".join(chr(48 + d) for d in ds)
    k, n = len(digits), len(digits) + exponent
    if k <= n <= 15:
        body = digits + "0" * (n - k) + ".0"
    elif 0 < n <= 15:
        body = digits[:n] + "." + digits[n:]
    elif -4 < n <= 0:
        body = "0." + "0" * (-n) + digits
    else:
        e = n - 1
        body = digits[0] + ("." + digits[1:] if k > 1 else "") + "e" + ("-" if e < 0 else "+") + \
            ("%02d" % abs(e))
    return sign + body


def dump(value, indent=0):
    pad = " " * indent
    inner = " " * (indent + 2)
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return number(value)
    if isinstance(value, str):
        return text(value)
    if isinstance(value, dict):
        if not value:
            return "{}"
        items = [inner + text(k) + ": " + dump(v, indent + 2) for k, v in value.items()]
        return "{\n" + ",\n".join(items) + "\n" + pad + "}"
    if isinstance(value, (list, tuple)):
        if not value:
            return "[]"
        items = [inner + dump(v, indent + 2) for v in value]
        return "[\n" + ",\n".join(items) + "\n" + pad + "]"
    raise TypeError(f"cannot write {type(value).__name__} as JSON")


def document(value):
    """The document as the command prints it, with its final newline."""
    return dump(value) + "\n"
