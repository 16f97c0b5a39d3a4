"""The Python package against the built tree: its ctypes structs and constants against
layout.json, and zoral.charge / zoral.charge_many / zoral.Host against the golden results.

    python_test.py BUILD_DIR SOURCE_DIR
"""
import glob
import json
import os
import sys
import unittest

BUILD, SOURCE = sys.argv[1], sys.argv[2]
os.environ["ZORAL_HOST_LIBRARY"] = os.path.join(BUILD, "libzoral_host.so.2")
os.environ["ZORAL_MODULE"] = os.path.join(BUILD, "libzoral.so")
sys.path.insert(0, os.path.join(BUILD, "python"))
import zoral  # noqa: E402
from zoral import capi, case, host  # noqa: E402

def read(path, mode="r"):
    with open(path, mode, encoding=None if "b" in mode else "utf-8") as f:
        return f.read()


LAYOUT = json.loads(read(os.path.join(BUILD, "layout.json")))
CASES = sorted(f for f in glob.glob(os.path.join(SOURCE, "tests", "cases", "*.json"))
               if not f.endswith(".expected.json"))


def expected(path):
    return read(path[:-len(".json")] + ".expected.json")


class Layout(unittest.TestCase):
    STRUCTS = {"zoral_text": capi.Text, "zoral_msp": capi.MSP, "zoral_cmp": capi.CMP,
               "zoral_cpr": capi.CPR, "zoral_tnm": capi.TNM, "zoral_lib": capi.LIB,
               "zoral_tab_n": capi.TAB_N, "zoral_output_queue": capi.OutputQueue,
               "zoral_trace_file": capi.TraceFile, "zoral_ledger": capi.Ledger,
               "zoral_services": capi.Services, "zoral_platform": capi.Platform,
               "zoral_binding": capi.Binding, "zoral_result": capi.Result,
               "zoral_batch_item": capi.BatchItem, "zoral_batch": capi.Batch}

    def test_every_struct_is_declared_as_the_header_lays_it_out(self):
        import ctypes
        self.assertEqual(set(self.STRUCTS), set(LAYOUT["structs"]))
        for name, layout in LAYOUT["structs"].items():
            with self.subTest(struct=name):
                cls = self.STRUCTS[name]
                self.assertEqual(ctypes.sizeof(cls), layout["size"])
                self.assertEqual(ctypes.alignment(cls), layout["align"])
                self.assertEqual([f[0] for f in cls._fields_], [f["name"] for f in layout["fields"]])
                for f in layout["fields"]:
                    field = getattr(cls, f["name"])
                    self.assertEqual((field.offset, field.size), (f["offset"], f["size"]), f["name"])

    def test_records_are_read_and_laid_out_as_listed(self):
        # The case reader's field tables and the ctypes buffers against the records' lists:
        # the same fields, in the same order, each read as its kind.
        kinds = {case.read_text: "Text", case.read_code: "Code", case.read_amount: "Amount",
                 case.read_long: "Whole", case.read_date: "Date"}
        readers = {"MSP": case.MSP_FIELDS, "CMP": case.CMP_FIELDS, "CPR": case.CPR_FIELDS,
                   "TNM": case.TNM_FIELDS, "LIB": case.LIB_FIELDS, "SLD": case.SLD_FIELDS}
        buffers = {"MSP": capi.MSP, "CMP": capi.CMP, "CPR": capi.CPR, "TNM": capi.TNM,
                   "LIB": capi.LIB, "TAB_N": capi.TAB_N}
        records = LAYOUT["records"]
        for name, fields in readers.items():
            with self.subTest(reader=name):
                self.assertEqual([(n, kinds.get(r)) for n, r in fields.items()],
                                 [(f["name"], f["kind"]) for f in records[name]])
        for name, cls in buffers.items():
            with self.subTest(buffer=name):
                self.assertEqual([f[0] for f in cls._fields_],
                                 ["size"] + [f["name"] for f in records[name]])

    def test_constants(self):
        c = LAYOUT["constants"]
        self.assertEqual(capi.INTERFACE_VERSION, LAYOUT["interface_version"])
        self.assertEqual(capi.TEXT_MAX, c["ZORAL_TEXT_MAX"])
        self.assertEqual(case.CONCEPT_WIDTH, c["ZORAL_CONCEPT_WIDTH"])
        self.assertEqual(case.LEDGER_STATEMENT_LIMIT, c["ZORAL_LEDGER_STATEMENT_MAX"])
        self.assertEqual(capi.OK, c["ZORAL_OK"])
        self.assertEqual(capi.ERROR_DOCUMENT, c["ZORAL_ERROR_DOCUMENT"])
        self.assertEqual(capi.ERROR_MODULE, c["ZORAL_ERROR_MODULE"])
        self.assertEqual({v: k for k, v in capi.STATUS_NAMES.items()}, LAYOUT["enums"]["zoral_status"])
        self.assertEqual(sorted(capi.STATUS_NAMES[w] for w in capi.WARNINGS), sorted(LAYOUT["warnings"]))
        self.assertEqual(zoral.version(), LAYOUT["version"])


class Charge(unittest.TestCase):
    def test_golden_cases(self):
        docs = [read(f) for f in CASES]
        for f, d in zip(CASES, docs):
            with self.subTest(case=f):
                self.assertEqual(zoral.charge(d), expected(f))
                self.assertEqual(zoral.charge(d.encode()), expected(f))
        one_line = [d.replace("\n", " ") for d in docs]
        for threads in (1, 4, 0):
            self.assertEqual(zoral.charge_many(docs, threads=threads), [expected(f) for f in CASES])
            self.assertEqual(zoral.charge_many(one_line, threads=threads), [expected(f) for f in CASES])

    def test_invalid_documents(self):
        bad = ["", "{", '{"MSP": {"Cuota": "800"}}', "[1]"]
        with self.assertRaises(zoral.ChargeError) as e:
            zoral.charge(bad[2])
        self.assertEqual(e.exception.status, capi.ERROR_DOCUMENT)
        self.assertEqual(str(e.exception), 'MSP.Cuota: expected a number, got a text')
        good = read(CASES[0])
        out = zoral.charge_many([good] + bad + [good], threads=2)
        self.assertEqual(out[0], expected(CASES[0]))
        self.assertEqual(out[-1], expected(CASES[0]))
        for doc, result in zip(bad, out[1:-1]):
            with self.subTest(doc=doc):
                with self.assertRaises(zoral.ChargeError) as e:
                    zoral.charge(doc)
                self.assertEqual(result, e.exception.document)
                self.assertEqual(json.loads(result)["status"], capi.ERROR_DOCUMENT)


class OwnCallables(unittest.TestCase):
    def test_a_host_of_its_own_leaves_what_the_case_run_leaves(self):
        c = case.parse_case_text(read(CASES[0], "rb"))
        reference = host.run_case(c, capi.load_module())

        class Payroll(zoral.Host):
            def __init__(self):
                super().__init__()
                self.entries, self.rows = [], iter(())

            def LEERVSV(self, name, description, kind, default_value, extra1, extra2):
                return dict((case.trim(n), v) for n, v in c.VSV).get(case.trim(name), default_value)

            def VARCPTGEN(self, code, option1, option2, variable):
                return {case.pair_key(k, n): v for k, n, v in c.VCG}.get(case.pair_key(code, variable), "")

            def O_SLDMSP(self, loan, code):
                return {case.pair_key(b["N_PRESTAMO"], b["CONCEPTO"]): b["SALDO"]
                        for b in c.SLD}.get(case.pair_key(loan, code), 0.0)

            def ledger_send(self, sql):
                m = c.MSP
                mine = [r for r in c.LIB if case.pair_key(r["EMPLEADO"], r["N_PRESTAMO"]) ==
                        case.pair_key(m["EMPLEADO"], m["N_PRESTAMO"])]
                self.rows = iter(sorted(mine, key=lambda r: max(r["FECHA"], 0)))
                return "", ""

            def ledger_next(self):
                return next(self.rows, None)

            def add_entry(self, code, amount):
                self.entries.append((code, amount))

        payroll = Payroll()
        status, _, msp = payroll.call(c.MSP, c.CMP, c.CPR, c.TNM)
        self.assertEqual(status, capi.OK)
        self.assertEqual(payroll.entries, reference.entries)
        self.assertEqual(msp, reference.MSP)

    def test_an_exception_in_a_callable_is_raised_after_the_call(self):
        c = case.parse_case_text(read(CASES[0], "rb"))

        class Broken(zoral.Host):
            def LEERVSV(self, *args):
                raise KeyError("settings unavailable")

        with self.assertRaises(KeyError):
            Broken().call(c.MSP, c.CMP, c.CPR, c.TNM)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
