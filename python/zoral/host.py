"""A payroll host in Python over the callback interface: the payroll services, the ledger
selection and the platform are Python callables (Host, which an application subclasses with its
own); for a case file they answer from its tables, the ledger rows in an in-memory SQLite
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


class Host:
    """An application's own payroll services, ledger and platform as Python callables, over the
    callback interface (zoral.h's zoral_bind and ZORAL). Subclass it and override what the
    application answers itself; then call() charges one loan on the calling thread:

        class Payroll(zoral.Host):
            def LEERVSV(self, name, description, kind, default_value, extra1, extra2):
                return my_settings.get(name.rstrip(" "), default_value)
            def VARCPTGEN(self, code, option1, option2, variable):
                return my_variables.get((code.rstrip(" "), variable.rstrip(" ")), "")
            def O_SLDMSP(self, loan, code):
                return my_balance(loan, code)
            def ledger_send(self, sql):
                self.rows = iter(my_ledger_rows(sql)); return "", ""
            def ledger_next(self):
                return next(self.rows, None)
            def add_entry(self, code, amount):
                my_queue.append((code, amount))

        status, text, msp = Payroll().call(MSP, CMP, CPR, TNM)

    Texts are str, dates day numbers (0001-01-01 is day 1; 0 the empty date). An exception
    raised by a callable cannot cross the C interface: the callable's answer is then empty (0
    for numbers, go on for the stop message) and call() raises the first such exception once
    the run has ended. Every callable runs on the thread that called call(), during the call,
    holding the interpreter's lock: an application that needs speed and keeps no services of
    its own uses zoral.charge_many instead."""

    def __init__(self, procedure=None):
        """`procedure`: the module's ZORAL (capi.load_module()), the prefix's by default."""
        self.procedure = procedure if procedure is not None else capi.load_module()

    # The payroll services.
    def LEERVSV(self, name, description, kind, default_value, extra1, extra2):
        """The current value of a system-wide setting; default_value when it is missing."""
        return default_value

    def VARCPTGEN(self, code, option1, option2, variable):
        """The value of a variable attached to a payroll concept; "" when it is missing."""
        return ""

    def O_SLDMSP(self, loan, code):
        """The loan's outstanding balance under a concept."""
        return 0.0

    def O_FCHCOMERCIAL(self, day, days, direction):
        """`day` moved by `days` in the commercial calendar, forward for "+"."""
        return commercial_move(day, days, direction)

    def FNSQLFMT(self, text):
        """`text` as an SQL literal that stands as one value whatever it holds."""
        return sql_literal(text)

    # ACCESS:LIB, the ledger.
    def ledger_send(self, sql):
        """Runs the policy's ledger selection; returns (error, file_error), both "" on success.
        The selection has the loan's rows ordered by FECHA, empty dates first."""
        return "", ""

    def ledger_next(self):
        """The next row of the last selection as a dict (EMPLEADO, N_PRESTAMO, FECHA, Marca,
        Valor, Aplicado), or None after the last."""
        return None

    # The platform, used only when the ledger selection fails.
    def stop_message(self, text):
        """Shows the stop message; True lets the run go on, False ends it at once."""
        return True

    def set_clipboard(self, text):
        """Puts the failed statement on the clipboard."""

    # GLO:TAB_N and RRU.
    def add_entry(self, code, amount):
        """One entry of the output queue: its concept code and amount."""

    def add_trace(self, line):
        """One trace line (its 1500 characters, blank padding included)."""

    def call(self, MSP, CMP, CPR, TNM):
        """Charges one loan: MSP, CMP, CPR, TNM are dicts of their fields (as a case file's,
        dates as day numbers). Returns (status, status_text, msp): the zoral_status of the call
        (capi.OK, a warning in capi.WARNINGS, or an error), its reason, and MSP as the run
        left it (Per_I, F_Ult_Dscto and F_Ult_Int filled in)."""
        lib = capi.library()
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
            self.add_entry(_str(e.Concepto.bytes()), e.Valor)

        @guarded(None)
        def trace_add(user, line):
            self.add_trace(_str(_text(line)))

        @guarded(None)
        def ledger_send(user, sql, error, file_error):
            e, f = self.ledger_send(_str(_text(sql)))
            out(error, e)
            out(file_error, f)

        row_texts = []

        @guarded(0)
        def ledger_next(user, row):
            r = self.ledger_next()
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
            out(o, self.LEERVSV(*(_str(_text(x)) for x in (a, b, c, d, e, f))))

        @guarded(None)
        def varcptgen(user, a, b, c, d, o):
            out(o, self.VARCPTGEN(*(_str(_text(x)) for x in (a, b, c, d))))

        @guarded(0.0)
        def o_sldmsp(user, a, b):
            return self.O_SLDMSP(_str(_text(a)), _str(_text(b)))

        @guarded(0)
        def o_fchcomercial(user, day, days, direction):
            return self.O_FCHCOMERCIAL(day, days, _str(_text(direction)))

        @guarded(None)
        def fnsqlfmt(user, t, o):
            out(o, self.FNSQLFMT(_str(_text(t))))

        @guarded(1)
        def stop_message(user, t):
            return 1 if self.stop_message(_str(_text(t))) else 0

        @guarded(None)
        def set_clipboard(user, t):
            self.set_clipboard(_str(_text(t)))

        callbacks = [capi.QUEUE_ADD(queue_add), capi.TRACE_ADD(trace_add),
                     capi.LEDGER_SEND(ledger_send), capi.LEDGER_NEXT(ledger_next),
                     capi.LEERVSV(leervsv), capi.VARCPTGEN(varcptgen), capi.O_SLDMSP(o_sldmsp),
                     capi.O_FCHCOMERCIAL(o_fchcomercial), capi.FNSQLFMT(fnsqlfmt),
                     capi.STOP_MESSAGE(stop_message), capi.SET_CLIPBOARD(set_clipboard)]
        (c_queue_add, c_trace_add, c_send, c_next, c_leervsv, c_varcptgen, c_sldmsp, c_fch,
         c_sqlfmt, c_stop, c_clip) = callbacks

        m = MSP
        msp = capi.sized(capi.MSP, EMPLEADO=keep(m["EMPLEADO"]), N_PRESTAMO=keep(m["N_PRESTAMO"]),
                         Cuota=m["Cuota"], I=m["I"], Vlr_Base=m["Vlr_Base"], Tasa_A=m["Tasa_A"],
                         Amortizacion=m["Amortizacion"], Per_I=m["Per_I"], F_Inicio=m["F_Inicio"],
                         F_Ult_Dscto=m["F_Ult_Dscto"], F_Ult_Int=m["F_Ult_Int"],
                         Pag_Interes=keep(m["Pag_Interes"]), Calendar=keep(m["Calendar"]))
        k = CMP
        cmp = capi.sized(capi.CMP, Cpto_K=keep(k["Cpto_K"]), Cpto_I=keep(k["Cpto_I"]),
                         Cpto_A=keep(k["Cpto_A"]), Vlr_I_Exc=k["Vlr_I_Exc"], Vlr_Min_A=k["Vlr_Min_A"])
        cpr = capi.sized(capi.CPR, F_Ini=CPR["F_Ini"], F_Fin=CPR["F_Fin"])
        tnm = capi.sized(capi.TNM, Dias_P=TNM["Dias_P"], Div_A=TNM["Div_A"], Fac_A=TNM["Fac_A"])
        tab_n = capi.sized(capi.TAB_N, EMPLEADO=msp.EMPLEADO, N_PRESTAMO=msp.N_PRESTAMO, Loan=0)
        queue = capi.sized(capi.OutputQueue, add=c_queue_add)
        trace = capi.sized(capi.TraceFile, add=c_trace_add)
        access = capi.sized(capi.Ledger, send=c_send, next=c_next)
        svc = capi.sized(capi.Services, LEERVSV=c_leervsv, VARCPTGEN=c_varcptgen,
                         O_SLDMSP=c_sldmsp, O_FCHCOMERCIAL=c_fch, FNSQLFMT=c_sqlfmt)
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
            self.procedure()
            status = lib.zoral_last_status()
            status_text = lib.zoral_last_error().decode("utf-8", "replace")
        finally:
            lib.zoral_bind(None)
        if errors:
            raise errors[0]
        after = dict(MSP)
        after["Per_I"] = msp.Per_I
        after["F_Ult_Dscto"] = msp.F_Ult_Dscto
        after["F_Ult_Int"] = msp.F_Ult_Int
        return status, status_text, after


class _CaseHost(Host):
    """A case file's services, ledger and platform, recording what the run did."""

    def __init__(self, case, procedure, go_on, result):
        super().__init__(procedure)
        self.result = result
        self.services = Services(case, result.calls)
        self.ledger = Ledger(case.LIB, result.calls)
        self.platform = Platform(go_on)

    def LEERVSV(self, *args):
        return self.services.LEERVSV(*args)

    def VARCPTGEN(self, *args):
        return self.services.VARCPTGEN(*args)

    def O_SLDMSP(self, *args):
        return self.services.O_SLDMSP(*args)

    def O_FCHCOMERCIAL(self, *args):
        return self.services.O_FCHCOMERCIAL(*args)

    def FNSQLFMT(self, *args):
        return self.services.FNSQLFMT(*args)

    def ledger_send(self, sql):
        return self.ledger.send(sql)

    def ledger_next(self):
        return self.ledger.next()

    def stop_message(self, text):
        return self.platform.stop_message(text)

    def set_clipboard(self, text):
        self.platform.set_clipboard(text)

    def add_entry(self, code, amount):
        self.result.entries.append((code, amount))

    def add_trace(self, line):
        self.result.trace.append(line.rstrip(" "))


def run_case(case, procedure, go_on=True):
    """Runs ZORAL once on `case`, on the calling thread, and returns what the run left."""
    result = Result()
    host = _CaseHost(case, procedure, go_on, result)
    result.status, result.status_text, result.MSP = host.call(case.MSP, case.CMP, case.CPR, case.TNM)
    result.stop_messages = host.platform.messages
    result.clipboard = host.platform.clipboard
    return result
