"""The C interface of the zoral host contract (zoral.h), declared for ctypes.

Loads the binding library libzoral_host.so.2 of this package's prefix (or the one named by the
environment variable ZORAL_HOST_LIBRARY); for the callback interface the policy module is
loaded by the caller (load_module) from the same prefix (or ZORAL_MODULE) unless told otherwise,
and the one-call interface loads it itself, from beside the binding library. Every struct here has the size, alignment and field offsets that the
installed share/zoral/layout.json gives for it (a test checks them).
"""
import ctypes
import os

from . import _paths

INTERFACE_VERSION = 2
TEXT_MAX = 1048576
OK = 0
ERROR_DOCUMENT = 9
ERROR_MODULE = 10
WARNINGS = (8, 12)  # ZORAL_TEXT_ADJUSTED, ZORAL_SELECTION_FAILED: the call ran
STATUS_NAMES = {0: "ZORAL_OK", 1: "ZORAL_ERROR_NULL", 2: "ZORAL_ERROR_VERSION",
                3: "ZORAL_ERROR_SIZE", 4: "ZORAL_ERROR_TEXT", 5: "ZORAL_ERROR_NOT_BOUND",
                6: "ZORAL_ERROR_BUSY", 7: "ZORAL_ERROR_MEMORY", 8: "ZORAL_TEXT_ADJUSTED",
                9: "ZORAL_ERROR_DOCUMENT", 10: "ZORAL_ERROR_MODULE", 11: "ZORAL_ERROR_THREADS",
                12: "ZORAL_SELECTION_FAILED"}

# <prefix>/lib/python3/dist-packages/zoral/capi.py: the prefix is four folders above this one;
# a wheel's package carries the libraries itself.
PACKAGE = os.path.dirname(os.path.abspath(__file__))
PREFIX = PACKAGE if getattr(_paths, "BUNDLED", False) else os.path.dirname(os.path.dirname(
    os.path.dirname(os.path.dirname(PACKAGE))))
HOST_LIBRARY = os.path.join(PREFIX, _paths.HOST_LIBRARY)
MODULE = os.path.join(PREFIX, _paths.MODULE)


class Text(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]

    def bytes(self):
        return ctypes.string_at(self.data, self.size) if self.size else b""


TextP = ctypes.POINTER(Text)


class MSP(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("EMPLEADO", Text), ("N_PRESTAMO", Text),
                ("Cuota", ctypes.c_double), ("I", ctypes.c_double),
                ("Vlr_Base", ctypes.c_double), ("Tasa_A", ctypes.c_double),
                ("Amortizacion", ctypes.c_int32), ("Per_I", ctypes.c_int32),
                ("F_Inicio", ctypes.c_int32), ("F_Ult_Dscto", ctypes.c_int32),
                ("F_Ult_Int", ctypes.c_int32), ("Pag_Interes", Text), ("Calendar", Text)]


class CMP(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("Cpto_K", Text), ("Cpto_I", Text), ("Cpto_A", Text),
                ("Vlr_I_Exc", ctypes.c_double), ("Vlr_Min_A", ctypes.c_double)]


class CPR(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("F_Ini", ctypes.c_int32), ("F_Fin", ctypes.c_int32)]


class TNM(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("Dias_P", ctypes.c_double),
                ("Div_A", ctypes.c_double), ("Fac_A", ctypes.c_double)]


class LIB(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("EMPLEADO", Text), ("N_PRESTAMO", Text),
                ("FECHA", ctypes.c_int32), ("Marca", Text), ("Valor", ctypes.c_double),
                ("Aplicado", ctypes.c_double)]


class TAB_N(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("Concepto", Text), ("Valor", ctypes.c_double),
                ("EMPLEADO", Text), ("N_PRESTAMO", Text), ("Loan", ctypes.c_int64)]


Out = ctypes.c_void_p  # zoral_out *, opaque

QUEUE_ADD = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(TAB_N))
TRACE_ADD = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP)
LEDGER_SEND = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP, Out, Out)
LEDGER_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(LIB))
LEERVSV = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP, TextP, TextP, TextP, TextP, TextP, Out)
VARCPTGEN = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP, TextP, TextP, TextP, Out)
O_SLDMSP = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_void_p, TextP, TextP)
O_FCHCOMERCIAL = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                                  ctypes.c_int32, TextP)
FNSQLFMT = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP, Out)
STOP_MESSAGE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, TextP)
SET_CLIPBOARD = ctypes.CFUNCTYPE(None, ctypes.c_void_p, TextP)


class OutputQueue(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("user", ctypes.c_void_p), ("add", QUEUE_ADD)]


class TraceFile(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("user", ctypes.c_void_p), ("add", TRACE_ADD)]


class Ledger(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("user", ctypes.c_void_p), ("send", LEDGER_SEND),
                ("next", LEDGER_NEXT)]


class Services(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("user", ctypes.c_void_p), ("LEERVSV", LEERVSV),
                ("VARCPTGEN", VARCPTGEN), ("O_SLDMSP", O_SLDMSP),
                ("O_FCHCOMERCIAL", O_FCHCOMERCIAL), ("FNSQLFMT", FNSQLFMT)]


class Platform(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("user", ctypes.c_void_p),
                ("stop_message", STOP_MESSAGE), ("set_clipboard", SET_CLIPBOARD)]


class Result(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("data", ctypes.c_void_p), ("size", ctypes.c_size_t)]


class BatchItem(ctypes.Structure):
    _fields_ = [("status", ctypes.c_int), ("offset", ctypes.c_size_t), ("size", ctypes.c_size_t)]


class Batch(ctypes.Structure):
    _fields_ = [("size", ctypes.c_uint32), ("items", ctypes.POINTER(BatchItem)),
                ("count", ctypes.c_size_t), ("data", ctypes.c_void_p),
                ("data_size", ctypes.c_size_t), ("kept", ctypes.c_void_p)]


class Binding(ctypes.Structure):
    _fields_ = [("version", ctypes.c_uint32), ("size", ctypes.c_uint32),
                ("MSP", ctypes.POINTER(MSP)), ("CMP", ctypes.POINTER(CMP)),
                ("CPR", ctypes.POINTER(CPR)), ("TNM", ctypes.POINTER(TNM)),
                ("TAB_N", ctypes.POINTER(TAB_N)), ("GLO_TAB_N", ctypes.POINTER(OutputQueue)),
                ("RRU", ctypes.POINTER(TraceFile)), ("ACCESS_LIB", ctypes.POINTER(Ledger)),
                ("services", ctypes.POINTER(Services)), ("platform", ctypes.POINTER(Platform))]


def sized(struct_type, **fields):
    """A struct of the interface with its size field set."""
    s = struct_type(**fields)
    s.size = ctypes.sizeof(struct_type)
    return s


_library = None


def _loaded_path(lib):
    """Where the loader found `lib` (a ctypes.CDLL), or None."""
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
    try:
        libdl = ctypes.CDLL(None)
        info = DlInfo()
        address = ctypes.cast(lib.zoral_version, ctypes.c_void_p)
        if libdl.dladdr(address, ctypes.byref(info)) != 0 and info.dli_fname:
            return os.fsdecode(info.dli_fname)
    except (OSError, AttributeError):
        pass
    return None


def library(path=None):
    """The binding library, loaded once (from this prefix unless `path` is given)."""
    global _library
    if _library is None:
        path = path or os.environ.get("ZORAL_HOST_LIBRARY")
        if path is None:
            # The prefix's own, else the one the system's loader finds (a Debian package's, in
            # the multiarch folder).
            path = HOST_LIBRARY if os.path.exists(HOST_LIBRARY) else os.path.basename(HOST_LIBRARY)
        lib = ctypes.CDLL(path)
        lib.zoral_bind.argtypes = [ctypes.POINTER(Binding)]
        lib.zoral_bind.restype = ctypes.c_int
        lib.zoral_interface_version.argtypes = []
        lib.zoral_interface_version.restype = ctypes.c_uint32
        lib.zoral_last_status.argtypes = []
        lib.zoral_last_status.restype = ctypes.c_int
        lib.zoral_last_error.argtypes = []
        lib.zoral_last_error.restype = ctypes.c_char_p
        lib.zoral_out_set.argtypes = [Out, ctypes.c_char_p, ctypes.c_size_t]
        lib.zoral_out_set.restype = None
        lib.zoral_version.argtypes = []
        lib.zoral_version.restype = ctypes.c_char_p
        lib.zoral_status_text.argtypes = [ctypes.c_int]
        lib.zoral_status_text.restype = ctypes.c_char_p
        lib.zoral_charge.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.POINTER(Result)]
        lib.zoral_charge.restype = ctypes.c_int
        lib.zoral_charge_many.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_uint32,
                                          ctypes.POINTER(ctypes.POINTER(Result)),
                                          ctypes.POINTER(ctypes.c_size_t)]
        lib.zoral_charge_many.restype = ctypes.c_int
        lib.zoral_free_result.argtypes = [ctypes.POINTER(Result)]
        lib.zoral_free_result.restype = None
        lib.zoral_free_results.argtypes = [ctypes.POINTER(Result), ctypes.c_size_t]
        lib.zoral_free_results.restype = None
        lib.zoral_load_module.argtypes = [ctypes.c_char_p]
        lib.zoral_load_module.restype = ctypes.c_int
        lib.zoral_module_error.argtypes = []
        lib.zoral_module_error.restype = ctypes.c_char_p
        if lib.zoral_interface_version() != INTERFACE_VERSION:
            raise OSError(f"{path} implements interface version "
                          f"{lib.zoral_interface_version()}, this host version {INTERFACE_VERSION}")
        _library = lib
    return _library


def load_module(path=None):
    """The policy module's ZORAL procedure (the module of this prefix unless `path` is given).

    The binding library is loaded first, so that the module finds the one already loaded."""
    library()
    path = path or os.environ.get("ZORAL_MODULE") or MODULE
    if not os.path.exists(path) and path == MODULE:
        # Beside the binding library the system's loader found (a Debian package's).
        lib_path = _loaded_path(_library)
        if lib_path:
            path = os.path.join(os.path.dirname(lib_path), "zoral", "libzoral.so")
    module = ctypes.CDLL(path, mode=os.RTLD_NOW | os.RTLD_LOCAL)
    try:
        procedure = module.ZORAL
    except AttributeError:
        raise OSError(f"the policy module {path} has no ZORAL procedure") from None
    procedure.argtypes = []
    procedure.restype = None
    return procedure
