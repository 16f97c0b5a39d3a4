"""zoral for Python hosts: the policy module driven through its C interface with ctypes.

One call per loan (or per batch), no Python callbacks:

    import zoral
    print(zoral.charge(open("loan.json").read()))           # what `zoral eval loan.json` prints
    results = zoral.charge_many(documents, threads=8)

An application that keeps its own payroll services drives the callback interface with a
subclass of zoral.Host (see zoral.host); a case file's run over it:

    from zoral import case, host, capi
    result = host.run_case(case.parse_case_text(open("loan.json", "rb").read()),
                           capi.load_module())
    print(result.entries, result.trace)

`python3 -m zoral eval CASE` prints the result document of a case file, as `zoral eval` does.
"""
from . import _paths, capi, case, document, host
from .charge import ChargeError, charge, charge_many, load_module
from .host import Host

__version__ = _paths.VERSION

__all__ = ["capi", "case", "document", "host", "eval_case_bytes", "result_document", "EvalError",
           "ChargeError", "charge", "charge_many", "load_module", "Host", "version"]


def version():
    """The version of the binding library the package runs with ("MAJOR.MINOR.PATCH")."""
    return capi.library().zoral_version().decode()


class EvalError(Exception):
    """Why a case could not be evaluated; `code` is the exit code zoral eval gives."""

    def __init__(self, message, code):
        super().__init__(message)
        self.code = code


def result_document(result):
    """The result document of a run, as a JSON value (dicts in the document's order)."""
    m = result.MSP
    msp = {}
    for name in ("EMPLEADO", "N_PRESTAMO", "Cuota", "I", "Vlr_Base", "Tasa_A", "Amortizacion",
                 "Per_I", "F_Inicio", "F_Ult_Dscto", "F_Ult_Int", "Pag_Interes", "Calendar"):
        value = m[name]
        msp[name] = case.result_date(value) if name.startswith("F_") else value
    return {"entries": [{"Concepto": c, "Valor": v} for c, v in result.entries],
            "MSP": msp, "trace": result.trace, "calls": result.calls}


_procedures = {}


def eval_case_bytes(data, module=None):
    """The result document's text for the bytes of a case file, and the notes for standard
    error (a failed ledger selection's message and statement). Raises EvalError."""
    try:
        c = case.parse_case_text(data)
    except case.CaseError as e:
        raise EvalError(str(e), 3) from None
    try:
        procedure = _procedures.get(module)
        if procedure is None:
            procedure = _procedures[module] = capi.load_module(module)
    except OSError as e:
        raise EvalError(f"cannot load the policy module: {e}", 6) from None
    result = host.run_case(c, procedure)
    if result.status != capi.OK:
        # The C interface refused a text, or cut or emptied one a callback returned: the run
        # would not be the case's, so no document is printed.
        raise EvalError(f"{result.status_text} ({capi.STATUS_NAMES.get(result.status)})", 3)
    notes = [f"ledger selection failed: {m}" for m in result.stop_messages]
    if result.clipboard is not None:
        notes.append(f"statement: {result.clipboard}")
    return document.document(result_document(result)), notes
