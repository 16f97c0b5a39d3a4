"""One-loan case files: reading them with every rule of the format, as `zoral eval` reads them.

A case that breaks a rule raises CaseError, whose message names the buffer, the row or key,
and the field (MSP.F_Ult_Dscto: "2026-02-30" is not a real date)."""
import datetime
import json
import math

from . import document

CONCEPT_WIDTH = 4
QUOTED_WIDTH = 60
LEDGER_STATEMENT_LIMIT = 10039
INT32_MIN, INT32_MAX = -2147483648, 2147483647


class CaseError(Exception):
    pass


class Number:
    """A JSON number as written: an int for digits alone, a float otherwise."""


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def kind_of(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "a boolean"
    if isinstance(v, str):
        return "a text"
    if is_number(v):
        return "a number"
    if isinstance(v, dict):
        return "an object"
    if isinstance(v, list):
        return "a list"
    return "a value of another kind"


def is_utf8(s):
    try:
        s.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def quote(s):
    shown = s[:QUOTED_WIDTH]
    out = document.text(shown.encode("utf-8", "replace").decode("utf-8"))
    if len(shown) < len(s):
        out = out[:-1] + '..."'
    return out


def is_plain(name):
    return bool(name) and all(c.isascii() and (c.isalnum() or c == "_") for c in name)


def key(where, k):
    return f"{where}[{quote(k)}]"


def field(where, name):
    return f"{where}.{name}" if is_plain(name) else key(where, name)


def top_key(name):
    return name if is_plain(name) else quote(name)


def fail(where, what):
    raise CaseError(f"{where}: {what}")


def expected(where, what, v):
    fail(where, f"expected {what}, got {kind_of(v)}")


def number_text(v):
    return str(v) if isinstance(v, int) else document.number(v)


def read_text(v, where):
    if v is None:
        return ""
    if not isinstance(v, str):
        expected(where, "a text", v)
    if not is_utf8(v):
        fail(where, "the text is not UTF-8")
    if "\0" in v:
        fail(where, "the text holds a NUL character (\\u0000)")
    return v


def read_code(v, where):
    code = read_text(v, where)
    if len(code) > CONCEPT_WIDTH:
        fail(where, f"{quote(code)} has more than 4 characters (a concept code has at most 4)")
    return code


def as_double(v):
    try:
        return float(v)
    except OverflowError:
        return math.inf if v > 0 else -math.inf


def read_amount(v, where):
    if v is None:
        return 0.0
    if not is_number(v):
        expected(where, "a number", v)
    d = as_double(v)
    if not math.isfinite(d):
        fail(where, "the amount is not a finite number")
    return d


def read_whole(v, where, what):
    def out_of_range():
        fail(where, f"{number_text(v)} is out of range ({what} from -2147483648 to 2147483647)")
    if isinstance(v, int):
        if v < INT32_MIN or v > INT32_MAX:
            out_of_range()
        return v
    if not math.isfinite(v):
        fail(where, "the number is not finite")
    if math.trunc(v) != v:
        fail(where, f"{number_text(v)} is not a whole number")
    if v < INT32_MIN or v > INT32_MAX:
        out_of_range()
    return int(v)


def read_long(v, where):
    if v is None:
        return 0
    if not is_number(v):
        expected(where, "a whole number", v)
    return read_whole(v, where, "a whole number")


def from_iso(s):
    if len(s) != 10 or s[4] != "-" or s[7] != "-":
        return None
    parts = (s[0:4], s[5:7], s[8:10])
    if not all(len(p) == len(p.encode()) and p.isdigit() and p.isascii() for p in parts):
        return None
    y, m, d = (int(p) for p in parts)
    if y < 1:
        return None
    try:
        return datetime.date(y, m, d).toordinal()  # 0001-01-01 is day 1, as day numbers count
    except ValueError:
        return None


def to_iso(day):
    if 1 <= day <= datetime.date.max.toordinal():
        return datetime.date.fromordinal(day).isoformat()
    return None


def read_date(v, where):
    if v is None:
        return 0
    if is_number(v):
        return read_whole(v, where, "a day number")
    if not isinstance(v, str):
        expected(where, 'a date ("YYYY-MM-DD", null or a day number)', v)
    if v == "":
        return 0
    dn = from_iso(v)
    if dn is not None:
        return dn
    shaped = len(v) == 10 and v[4] == "-" and v[7] == "-" and all(
        "0" <= c <= "9" for i, c in enumerate(v) if i not in (4, 7))
    if shaped:
        fail(where, f"{quote(v)} is not a real date")
    fail(where, f'{quote(v)} is not a date (expected "YYYY-MM-DD", null or a day number)')


def for_each_field(v, where, fields, target):
    if v is None:
        return
    if not isinstance(v, dict):
        expected(where, "an object", v)
    for name, value in v.items():
        reader = fields.get(name)
        if reader is None:
            fail(field(where, name), "unknown field")
        target[name] = reader(value, field(where, name))


MSP_FIELDS = {"EMPLEADO": read_text, "N_PRESTAMO": read_text, "Cuota": read_amount,
              "I": read_amount, "Vlr_Base": read_amount, "Tasa_A": read_amount,
              "Amortizacion": read_long, "Per_I": read_long, "F_Inicio": read_date,
              "F_Ult_Dscto": read_date, "F_Ult_Int": read_date, "Pag_Interes": read_text,
              "Calendar": read_text}
CMP_FIELDS = {"Cpto_K": read_code, "Cpto_I": read_code, "Cpto_A": read_code,
              "Vlr_I_Exc": read_amount, "Vlr_Min_A": read_amount}
CPR_FIELDS = {"F_Ini": read_date, "F_Fin": read_date}
TNM_FIELDS = {"Dias_P": read_amount, "Div_A": read_amount, "Fac_A": read_amount}
LIB_FIELDS = {"EMPLEADO": read_text, "N_PRESTAMO": read_text, "FECHA": read_date,
              "Marca": read_text, "Valor": read_amount, "Aplicado": read_amount}
SLD_FIELDS = {"N_PRESTAMO": read_text, "CONCEPTO": read_code, "SALDO": read_amount}

EMPTY = {"text": "", "amount": 0.0, "long": 0, "date": 0}


def empty_record(fields):
    kinds = {read_text: "", read_code: "", read_amount: 0.0, read_long: 0, read_date: 0}
    return {name: kinds[reader] for name, reader in fields.items()}


def trim(s):
    return s.rstrip(" ")


def pair_key(a, b):
    return trim(a) + "\0" + trim(b)


def sql_literal(s):
    return "'" + s.replace("'", "''") + "'"


def ledger_statement(employee, loan):
    return ("Select * from LIB  WHERE  LIB.EMPLEADO = " + sql_literal(employee) +
            " AND  LIB.N_PRESTAMO = " + sql_literal(loan) + " ORDER BY LIB.FECHA")


class Case:
    def __init__(self):
        self.MSP = empty_record(MSP_FIELDS)
        self.CMP = empty_record(CMP_FIELDS)
        self.CPR = empty_record(CPR_FIELDS)
        self.TNM = empty_record(TNM_FIELDS)
        self.LIB = []   # rows, in the case's order
        self.SLD = []
        self.VSV = []   # (name, value)
        self.VCG = []   # (code, name, value)


def for_each_row(v, where, read_row):
    if v is None:
        return
    if not isinstance(v, list):
        expected(where, "a list", v)
    for i, x in enumerate(v):
        read_row(f"{where}[{i}]", x)


class KeySet:
    def __init__(self):
        self.keys = {}

    def add(self, where, k):
        t = trim(k)
        if t in self.keys:
            fail(where, f"ambiguous: the same key as {quote(self.keys[t])} "
                        "(keys match with trailing blanks ignored)")
        self.keys[t] = k


def each_member(v, where):
    """The members of an object as (where, key, value), in order; a key that matches an earlier
    one with trailing blanks ignored fails when it is reached. Nothing when v is None."""
    if v is None:
        return
    if not isinstance(v, dict):
        expected(where, "an object", v)
    keys = KeySet()
    for k, value in v.items():
        w = key(where, k)
        keys.add(w, k)
        yield w, k, value


def check_key_text(where, k):
    if not is_utf8(k):
        fail(where, "the key is not UTF-8")
    if "\0" in k:
        fail(where, "the key holds a NUL character")


BUFFERS = ("MSP", "CMP", "CPR", "TNM", "LIB", "SLD", "VSV", "VCG")


def parse_case(doc):
    if not isinstance(doc, dict):
        raise CaseError(f"the case file must hold one JSON object, not {kind_of(doc)}")
    for name in doc:
        if name.startswith("_"):
            continue
        if name not in BUFFERS:
            fail(top_key(name), "unknown buffer (a case holds MSP, CMP, CPR, TNM, LIB, SLD, "
                                "VSV and VCG; keys beginning with _ are comments)")
    c = Case()
    for_each_field(doc.get("MSP"), "MSP", MSP_FIELDS, c.MSP)
    for_each_field(doc.get("CMP"), "CMP", CMP_FIELDS, c.CMP)
    for_each_field(doc.get("CPR"), "CPR", CPR_FIELDS, c.CPR)
    for_each_field(doc.get("TNM"), "TNM", TNM_FIELDS, c.TNM)

    def lib_row(where, x):
        row = empty_record(LIB_FIELDS)
        c.LIB.append(row)
        for_each_field(x, where, LIB_FIELDS, row)
    for_each_row(doc.get("LIB"), "LIB", lib_row)

    seen = {}

    def sld_row(where, x):
        row = empty_record(SLD_FIELDS)
        c.SLD.append(row)
        for_each_field(x, where, SLD_FIELDS, row)
        k = pair_key(row["N_PRESTAMO"], row["CONCEPTO"])
        if k in seen:
            fail(where, f"ambiguous: its N_PRESTAMO {quote(row['N_PRESTAMO'])} and CONCEPTO "
                        f"{quote(row['CONCEPTO'])} are those of {seen[k]} "
                        "(codes match with trailing blanks ignored)")
        seen[k] = where
    for_each_row(doc.get("SLD"), "SLD", sld_row)

    for w, name, value in each_member(doc.get("VSV"), "VSV"):
        c.VSV.append((name, read_text(value, w)))

    for w, code, names in each_member(doc.get("VCG"), "VCG"):
        if len(code) > CONCEPT_WIDTH:
            fail(w, "the concept code has more than 4 characters")
        if not is_utf8(code):
            fail(w, "the concept code is not UTF-8")
        if "\0" in code:
            fail(w, "the concept code holds a NUL character")
        for wn, name, value in each_member(names, w):
            c.VCG.append((code, name, read_text(value, wn)))

    for name, _ in c.VSV:
        check_key_text(key("VSV", name), name)
    for code, name, _ in c.VCG:
        check_key_text(key(key("VCG", code), name), name)

    statement = len(trim(ledger_statement(c.MSP["EMPLEADO"], c.MSP["N_PRESTAMO"])))
    if statement > LEDGER_STATEMENT_LIMIT:
        raise CaseError("MSP.EMPLEADO and MSP.N_PRESTAMO: the ledger selection for this employee "
                        f"and loan would have {statement} characters, more than the "
                        f"{LEDGER_STATEMENT_LIMIT} it may have")
    return c


class _Duplicate(Exception):
    pass


def _pairs(pairs):
    out = {}
    for k, v in pairs:
        if k in out:
            raise _Duplicate(k)
        out[k] = v
    return out


def _constant(name):
    raise ValueError(f"{name} is not a JSON value")


def parse_case_text(data):
    """Reads a case from the bytes of a case file."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        raise CaseError(f"the case file is not valid JSON: the text is not UTF-8 at byte {e.start}")
    try:
        doc = json.loads(text, object_pairs_hook=_pairs, parse_constant=_constant)
    except _Duplicate as e:
        raise CaseError(f"{quote(e.args[0])}: the key is given twice")
    except RecursionError:
        raise CaseError("the case file is not valid JSON: it is nested too deeply")
    except ValueError as e:
        raise CaseError(f"the case file is not valid JSON: {e}")
    return parse_case(doc)


def result_date(day):
    if day <= 0:
        return None
    iso = to_iso(day)
    return iso if iso is not None else day
