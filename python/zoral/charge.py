"""The one-call interface: a loan's case document in, its result document out.

    import zoral
    result = zoral.charge(open("loan.json").read())         # what `zoral eval loan.json` prints
    results = zoral.charge_many(documents, threads=8)        # the same for many, in order

Both run in the binding library, which loads the policy module of this package's prefix and
answers the payroll services and the ledger selection from the document itself; no Python code
runs while the loans are charged, so charge_many's threads (the library's own) run in parallel,
and calls from several Python threads at once release the interpreter's lock while they run.
"""
import ctypes
import json

from . import capi


class ChargeError(Exception):
    """A document that could not be charged: `status` is the zoral_status code (9 an invalid
    case document, 10 a policy module that cannot be loaded, ...), `document` the error
    document ({"error": message, "status": code}) and the message its "error"."""

    def __init__(self, status, document):
        try:
            message = json.loads(document)["error"]
        except (ValueError, KeyError, TypeError):
            message = capi.library().zoral_status_text(status).decode("utf-8", "replace")
        super().__init__(message)
        self.status = status
        self.document = document


def _text(result):
    return ctypes.string_at(result.data, result.size).decode("utf-8") if result.data else ""


def load_module(path=None):
    """Makes the one-call interface use the policy module at `path` (default: the module of
    this package's prefix, which the first charge loads anyway). Raises ChargeError."""
    lib = capi.library()
    status = lib.zoral_load_module(None if path is None else path.encode())
    if status != capi.OK:
        message = lib.zoral_module_error().decode("utf-8", "replace")
        raise ChargeError(status, json.dumps({"error": message, "status": status}))


def charge(document):
    """The result document (str) of one case document (str or bytes), byte for byte what
    `zoral eval` prints for it. Raises ChargeError for a document that cannot be charged; a
    warning (a ledger selection that failed, the run going on as for an empty ledger) still
    returns the document."""
    data = document.encode("utf-8") if isinstance(document, str) else bytes(document)
    lib = capi.library()
    result = capi.Result()
    status = lib.zoral_charge(data, len(data), ctypes.byref(result))
    try:
        text = _text(result)
    finally:
        lib.zoral_free_result(ctypes.byref(result))
    if status != capi.OK and status not in capi.WARNINGS:
        raise ChargeError(status, text)
    return text


def charge_many(documents, threads=0):
    """The result documents of many case documents (str or bytes each), in the same order,
    computed on `threads` threads of the library (0: as many as the machine has cores). A
    document that cannot be charged gives its error document ({"error": message, "status":
    code}) in its place and the others go on; raises ChargeError only when the batch itself
    cannot run (the module cannot be loaded, no thread can be started)."""
    docs = [d.encode("utf-8") if isinstance(d, str) else bytes(d) for d in documents]
    # One document a line: a document's own line ends are blanks between its tokens (a JSON
    # text holds none inside its strings), and an empty document is charged on its own, since
    # the batch has no line for it.
    lines, alone = [], {}
    for i, d in enumerate(docs):
        d = d.replace(b"\r", b" ").replace(b"\n", b" ")
        if d:
            lines.append(d)
        else:
            alone[i] = d
    lib = capi.library()
    batch = b"\n".join(lines)
    results = ctypes.POINTER(capi.Result)()
    count = ctypes.c_size_t(0)
    if lines:
        status = lib.zoral_charge_many(batch, len(batch), threads, ctypes.byref(results),
                                       ctypes.byref(count))
        if status != capi.OK:
            message = lib.zoral_module_error().decode("utf-8", "replace") if status == capi.ERROR_MODULE \
                else lib.zoral_status_text(status).decode("utf-8", "replace")
            raise ChargeError(status, json.dumps({"error": message, "status": status}))
    try:
        charged = [_text(results[i]) for i in range(count.value)]
    finally:
        lib.zoral_free_results(results, count.value)
    if len(charged) != len(lines):
        raise RuntimeError(f"zoral_charge_many gave {len(charged)} results for {len(lines)} documents")
    out, it = [], iter(charged)
    for i in range(len(docs)):
        if i in alone:
            try:
                out.append(charge(alone[i]))
            except ChargeError as e:
                out.append(e.document)
        else:
            out.append(next(it))
    return out
