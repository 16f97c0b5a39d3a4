"""A payroll host in Python over the C interface: the payroll services, the ledger selection
and the platform are Python callables; the ledger rows of a case live in an in-memory SQLite
database, where the policy's selection runs as it is sent.

    result = run_case(parse_case_text(data), load_module())
"""
import ctypes
import sqlite3

from . import capi
from .case import pair_key, sql_literal, trim

# The ledger table, as the zoral command's ledgers hold it: text keys compare with trailing
# blanks ignored, dates are day numbers (NULL for the empty date).
LEDGER_SCHEMA = (
    "CREATE TABLE LIB ("
    " EMPLEADO TEXT NOT NULL COLLATE RTRIM,"
    " N_PRESTAMO TEXT NOT NULL COLLATE RTRIM,"
    " FECHA,"
    " Marca TEXT COLLATE RTRIM,"
    " Valor REAL,"
    " Aplicado REAL);"
    "CREATE INDEX LIB_EMPLEADO_PRESTAMO_FECHA ON LIB (EMPLEADO, N_PRESTAMO, FECHA);")


def _text(p):
    """A zoral_text argument as bytes."""
    return p.contents.bytes()


def _str(b):
    return b.decode("utf-8", "replace")


class Services:
    """LEERVSV, VARCPTGEN, O_SLDMSP, O_FCHCOMERCIAL and FNSQLFMT over a case's settings,
    concept variables and balances; every call is recorded with its arguments."""

    def __init__(self, case, calls):
        self.settings = {trim(n): v for n, v in case.VSV}
        self.variables = {pair_key(c, n): v for c, n, v in case.VCG}
        self.balances = {pair_key(b["N_PRESTAMO"], b["CONCEPTO"]): b["SALDO"] for b in case.SLD}
        self.calls = calls

    def LEERVSV(self, name, description, kind, default_value, extra1, extra2):
        self.calls.append(["LEERVSV", name, description, kind, default_value, extra1, extra2])
        return self.settings.get(trim(name), default_value)

    def VARCPTGEN(self, code, option1, option2, variable):
        self.calls.append(["VARCPTGEN", code, option1, option2, variable])
        return self.variables.get(pair_key(code, variable), "")

    def O_SLDMSP(self, loan, code):
        self.calls.append(["O_SLDMSP", loan, code])
        return self.balances.get(pair_key(loan, code), 0.0)

    def O_FCHCOMERCIAL(self, day, days, direction):
        self.calls.append(["O_FCHCOMERCIAL", day, days, direction])
        return commercial_move(day, days, direction)

    def FNSQLFMT(self, text):
        self.calls.append(["FNSQLFMT", text])
        return sql_literal(text)


def _wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def _days_in_month(y, m):
    if m == 2:
        return 29 if (y % 4 == 0 and y % 100 != 0) or y % 400 == 0 else 28
    return 30 if m in (4, 6, 9, 11) else 31


def civil(day):
    """Year, month and day of any day number (0001-01-01 is day 1, proleptic Gregorian)."""
    z = day + 305
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return yoe + era * 400 + (m <= 2), m, d


def day_number(y, m, d):
    yy = y - (m <= 2)
    era = yy // 400
    yoe = yy - era * 400
    doy = (153 * (m + (-3 if m > 2 else 9)) + 2) // 5 + d - 1
    doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 305


def commercial_move(day, days, direction):
    """The commercial calendar: (Y, M, D) counts as Y*360 + (M-1)*30 + (min(D,30)-1); the days
    are added ("+") or subtracted ("-"), and a day past the end of its month becomes its last."""
    y, m, d = civil(day)
    count = y * 360 + (m - 1) * 30 + (min(d, 30) - 1)
    count += -days if direction == "-" else days
    y, rest = divmod(count, 360)
    m, d = rest // 30 + 1, rest % 30 + 1
    return _wrap32(day_number(y, m, min(d, _days_in_month(y, m))))


class Ledger:
    """ACCESS:LIB: runs the policy's selection on the case's rows, in SQLite, as sent. Only one
    read-only selection that reads nothing but LIB runs; anything else fails as a selection
    error."""

    def __init__(self, rows, calls):
        self.db = sqlite3.connect(":memory:")
        self.db.executescript(LEDGER_SCHEMA)
        self.db.executemany(
            "INSERT INTO LIB (EMPLEADO, N_PRESTAMO, FECHA, Marca, Valor, Aplicado) VALUES (?,?,?,?,?,?)",
            [(r["EMPLEADO"], r["N_PRESTAMO"], r["FECHA"] if r["FECHA"] > 0 else None, r["Marca"],
              r["Valor"], r["Aplicado"]) for r in rows])
        self.db.commit()
        self.calls = calls
        self.rows = iter(())

    @staticmethod
    def _authorize(action, arg1, arg2, db_name, trigger):
        if action in (sqlite3.SQLITE_SELECT, sqlite3.SQLITE_FUNCTION):
            return sqlite3.SQLITE_OK
        if action == sqlite3.SQLITE_READ and arg1 is not None and arg1.upper() == "LIB":
            return sqlite3.SQLITE_OK
        return sqlite3.SQLITE_DENY

    def send(self, sql):
        """Returns (error, file_error): both empty on success."""
        self.calls.append(["SQL", sql])
        self.rows = iter(())
        self.db.set_authorizer(self._authorize)
        try:
            cursor = self.db.execute(sql)
        except sqlite3.Warning:
            return "Error en la seleccion (sentencia no permitida)", "only one selection from LIB may be sent"
        except sqlite3.Error as e:
            return f"Error en la seleccion ({getattr(e, 'sqlite_errorname', 'error')})", str(e)
        finally:
            self.db.set_authorizer(None)
        if cursor.description is None:
            return "Error en la seleccion (sentencia no permitida)", "only one selection from LIB may be sent"
        columns = {}
        for i, d in enumerate(cursor.description):
            columns.setdefault(d[0].upper(), i)
        self.columns = columns
        self.rows = iter(cursor)
        return "", ""

    def next(self):
        """The next row as a dict of LIB fields, or None after the last."""
        row = next(self.rows, None)
        if row is None:
            return None
        c = self.columns

        def text(name):
            i = c.get(name.upper())
            if i is None or row[i] is None:
                return ""
            v = row[i]
            return v if isinstance(v, str) else str(v)

        def real(name):
            i = c.get(name.upper())
            v = None if i is None else row[i]
            if isinstance(v, (int, float)):
                return float(v)
            try:
                return float(v) if v is not None else 0.0
            except (TypeError, ValueError):
                return 0.0

        fecha = 0
        i = c.get("FECHA")
        if i is not None and isinstance(row[i], int):
            fecha = _wrap32(row[i])
        return {"EMPLEADO": text("EMPLEADO"), "N_PRESTAMO": text("N_PRESTAMO"),
                "FECHA": fecha, "Marca": text("Marca"), "Valor": real("Valor"),
                "Aplicado": real("Aplicado")}


class Platform:
    """The stop message answered as told (go on, by default), and what it was shown."""

    def __init__(self, go_on=True):
        self.go_on = go_on
        self.messages = []
        self.clipboard = None

    def stop_message(self, text):
        self.messages.append(text)
        return self.go_on

    def set_clipboard(self, text):
        self.clipboard = text


class Result:
    def __init__(self):
        self.entries = []     # (code, amount)
        self.MSP = None       # the loan buffer after the run, as a dict
        self.trace = []       # trace lines, blank padding removed
        self.calls = []
        self.stop_messages = []
        self.clipboard = None
        self.status = capi.OK
        self.status_text = ""


class _Texts:
    """Keeps the bytes that zoral_text fields point to alive for as long as the call runs."""

    def __init__(self):
        self.kept = []

    def __call__(self, s):
        b = s.encode("utf-8") if isinstance(s, str) else s
        buf = ctypes.create_string_buffer(b, len(b) + 1)
        self.kept.append(buf)
        return capi.Text(ctypes.cast(buf, ctypes.c_void_p), len(b))


def run_case(case, procedure, go_on=True):
    """Runs ZORAL once on `case`, on the calling thread, and returns what the run left."""
    lib = capi.library()
    result = Result()
    calls = result.calls
    services = Services(case, calls)
    ledger = Ledger(case.LIB, calls)
    platform = Platform(go_on)
    keep = _Texts()
    errors = []  # exceptions raised inside callbacks: they cannot cross the C interface

    def guarded(default):
        def wrap(f):
            def call(*args):
                try:
                    return f(*args)
                except BaseException as e:  # noqa: B902 - reported after the call
                    errors.append(e)
                    return default
            return call
        return wrap

    def out(o, s):
        b = s.encode("utf-8")
        lib.zoral_out_set(o, b, len(b))

    @guarded(None)
    def queue_add(user, entry):
        e = entry.contents
        result.entries.append((_str(e.Concepto.bytes()), e.Valor))

    @guarded(None)
    def trace_add(user, line):
        result.trace.append(_str(_text(line)).rstrip(" "))

    @guarded(None)
    def ledger_send(user, sql, error, file_error):
        e, f = ledger.send(_str(_text(sql)))
        out(error, e)
        out(file_error, f)

    row_texts = []

    @guarded(0)
    def ledger_next(user, row):
        r = ledger.next()
        if r is None:
            return 0
        del row_texts[:]
        t = _Texts()
        row_texts.append(t)
        p = row.contents
        p.EMPLEADO = t(r["EMPLEADO"])
        p.N_PRESTAMO = t(r["N_PRESTAMO"])
        p.FECHA = r["FECHA"]
        p.Marca = t(r["Marca"])
        p.Valor = r["Valor"]
        p.Aplicado = r["Aplicado"]
        return 1

    @guarded(None)
    def leervsv(user, a, b, c, d, e, f, o):
        out(o, services.LEERVSV(*(_str(_text(x)) for x in (a, b, c, d, e, f))))

    @guarded(None)
    def varcptgen(user, a, b, c, d, o):
        out(o, services.VARCPTGEN(*(_str(_text(x)) for x in (a, b, c, d))))

    @guarded(0.0)
    def o_sldmsp(user, a, b):
        return services.O_SLDMSP(_str(_text(a)), _str(_text(b)))

    @guarded(0)
    def o_fchcomercial(user, day, days, direction):
        return services.O_FCHCOMERCIAL(day, days, _str(_text(direction)))

    @guarded(None)
    def fnsqlfmt(user, t, o):
        out(o, services.FNSQLFMT(_str(_text(t))))

    @guarded(1)
    def stop_message(user, t):
        return 1 if platform.stop_message(_str(_text(t))) else 0

    @guarded(None)
    def set_clipboard(user, t):
        platform.set_clipboard(_str(_text(t)))

    callbacks = [capi.QUEUE_ADD(queue_add), capi.TRACE_ADD(trace_add),
                 capi.LEDGER_SEND(ledger_send), capi.LEDGER_NEXT(ledger_next),
                 capi.LEERVSV(leervsv), capi.VARCPTGEN(varcptgen), capi.O_SLDMSP(o_sldmsp),
                 capi.O_FCHCOMERCIAL(o_fchcomercial), capi.FNSQLFMT(fnsqlfmt),
                 capi.STOP_MESSAGE(stop_message), capi.SET_CLIPBOARD(set_clipboard)]
    (c_queue_add, c_trace_add, c_send, c_next, c_leervsv, c_varcptgen, c_sldmsp, c_fch,
     c_sqlfmt, c_stop, c_clip) = callbacks

    m = case.MSP
    msp = capi.sized(capi.MSP, EMPLEADO=keep(m["EMPLEADO"]), N_PRESTAMO=keep(m["N_PRESTAMO"]),
                     Cuota=m["Cuota"], I=m["I"], Vlr_Base=m["Vlr_Base"], Tasa_A=m["Tasa_A"],
                     Amortizacion=m["Amortizacion"], Per_I=m["Per_I"], F_Inicio=m["F_Inicio"],
                     F_Ult_Dscto=m["F_Ult_Dscto"], F_Ult_Int=m["F_Ult_Int"],
                     Pag_Interes=keep(m["Pag_Interes"]), Calendar=keep(m["Calendar"]))
    k = case.CMP
    cmp = capi.sized(capi.CMP, Cpto_K=keep(k["Cpto_K"]), Cpto_I=keep(k["Cpto_I"]),
                     Cpto_A=keep(k["Cpto_A"]), Vlr_I_Exc=k["Vlr_I_Exc"], Vlr_Min_A=k["Vlr_Min_A"])
    cpr = capi.sized(capi.CPR, F_Ini=case.CPR["F_Ini"], F_Fin=case.CPR["F_Fin"])
    tnm = capi.sized(capi.TNM, Dias_P=case.TNM["Dias_P"], Div_A=case.TNM["Div_A"],
                     Fac_A=case.TNM["Fac_A"])
    tab_n = capi.sized(capi.TAB_N, EMPLEADO=msp.EMPLEADO, N_PRESTAMO=msp.N_PRESTAMO, Loan=0)
    queue = capi.sized(capi.OutputQueue, add=c_queue_add)
    trace = capi.sized(capi.TraceFile, add=c_trace_add)
    access = capi.sized(capi.Ledger, send=c_send, next=c_next)
    svc = capi.sized(capi.Services, LEERVSV=c_leervsv, VARCPTGEN=c_varcptgen, O_SLDMSP=c_sldmsp,
                     O_FCHCOMERCIAL=c_fch, FNSQLFMT=c_sqlfmt)
    plat = capi.sized(capi.Platform, stop_message=c_stop, set_clipboard=c_clip)
    binding = capi.Binding(version=capi.INTERFACE_VERSION, size=ctypes.sizeof(capi.Binding),
                           MSP=ctypes.pointer(msp), CMP=ctypes.pointer(cmp),
                           CPR=ctypes.pointer(cpr), TNM=ctypes.pointer(tnm),
                           TAB_N=ctypes.pointer(tab_n), GLO_TAB_N=ctypes.pointer(queue),
                           RRU=ctypes.pointer(trace), ACCESS_LIB=ctypes.pointer(access),
                           services=ctypes.pointer(svc), platform=ctypes.pointer(plat))
    if lib.zoral_bind(ctypes.byref(binding)) != capi.OK:
        raise RuntimeError(lib.zoral_last_error().decode("utf-8", "replace"))
    try:
        procedure()
        result.status = lib.zoral_last_status()
        result.status_text = lib.zoral_last_error().decode("utf-8", "replace")
    finally:
        lib.zoral_bind(None)
    if errors:
        raise errors[0]

    result.MSP = dict(case.MSP)
    result.MSP["Per_I"] = msp.Per_I
    result.MSP["F_Ult_Dscto"] = msp.F_Ult_Dscto
    result.MSP["F_Ult_Int"] = msp.F_Ult_Int
    result.stop_messages = platform.messages
    result.clipboard = platform.clipboard
    return result
