/* The C host of the benchmark of the C interface (zoral_bench, BM_CallFromC): one loan, the
 * case format's example loan with ten ledger rows, its settings and variables in plain tables,
 * and the work of each callback kept to what any host must do (look up, copy out, append). The
 * ledger is either the ten rows in memory or an SQLite ledger where the policy's selection
 * runs as sent. zoral_bench.cpp holds its twin behind the C++ contract, doing the same work, so
 * the two figures differ by what each interface costs. */
#include "c_host_bench.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <zoral/zoral.h>

/* Answers the engine's callbacks from one static struct, bench, that every function but
   c_bench_charge and the ledger builder works on. c_bench_bind clears and fills it, c_bench_call
   positions the loan and runs the procedure, and c_bench_unbind releases the database. During a
   run, send starts a ledger selection, next hands out its rows one at a time, and add_entry and
   add_line record the output. The state has no lock, so one thread at a time can use it, in the
   order bind, calls, unbind. */
struct pair { const char *name, *value; };

/* Row order matters: when traced, leervsv answers "1" for index 0 in place of the value here. */
static const struct pair bench_settings[] = {{"Msp:DEBUGzoRAL", "0"}, {"MSP:TpCalcInt", "N"}};
/* varcptgen does the same with index 4, so a row inserted before the last one would move the trace
   switch. */
static const struct pair bench_variables[] = {
    {"Msp:VerificaPag", "S"}, {"Msp:CuotasAtrasadas", "S"}, {"Msp:CTTConstante", "N"},
    {"Msp:PerInt", ""}, {"MSP:DebugInt", ""}};

/* Compares by size, since a zoral_text carries its length; the match is exact, so "P001 " with a
   trailing blank differs from "P001". */
static int same(const zoral_text *a, const char *b) {
  size_t n = strlen(b);
  return a->size == n && memcmp(a->data, b, n) == 0;
}

static struct {
  int traced;
  sqlite3 *db;          /* the SQLite ledger, or NULL for the rows in memory */
  sqlite3_stmt *stmt;   /* the last selection */
  zoral_msp msp;
  zoral_cmp cmp;
  zoral_cpr cpr;
  zoral_tnm tnm;
  zoral_tab_n tab_n;
  size_t next_row;
  char codes[4][8];
  double values[4];
  int entries;
  long trace_bytes;
} bench;

static void leervsv(void *user, const zoral_text *name, const zoral_text *d, const zoral_text *k,
                    const zoral_text *default_value, const zoral_text *e1, const zoral_text *e2,
                    zoral_out *out) {
  size_t i;
  (void)user, (void)d, (void)k, (void)e1, (void)e2;
  for (i = 0; i < sizeof bench_settings / sizeof bench_settings[0]; ++i) {
    if (same(name, bench_settings[i].name)) {
      const char *v = i == 0 && bench.traced ? "1" : bench_settings[i].value;
      zoral_out_set(out, v, strlen(v));
      return;
    }
  }
  zoral_out_set(out, default_value->data, default_value->size);
}

/* A name that is not in the table leaves out untouched, whereas leervsv falls back on the caller's
   default. */
static void varcptgen(void *user, const zoral_text *code, const zoral_text *o1,
                      const zoral_text *o2, const zoral_text *name, zoral_out *out) {
  size_t i;
  (void)user, (void)code, (void)o1, (void)o2;
  for (i = 0; i < sizeof bench_variables / sizeof bench_variables[0]; ++i) {
    if (same(name, bench_variables[i].name)) {
      const char *v = i == 4 && bench.traced ? "1" : bench_variables[i].value;
      zoral_out_set(out, v, strlen(v));
      return;
    }
  }
}

static double o_sldmsp(void *user, const zoral_text *loan, const zoral_text *code) {
  (void)user;
  return same(loan, "P001") && same(code, "K001") ? 900.4 : 0.0;
}

static zoral_day o_fchcomercial(void *user, zoral_day day, int32_t days, const zoral_text *dir) {
  (void)user, (void)dir;
  return day + days;
}

/* Quotes text as an SQL literal by doubling inner quotes: O'Neil becomes 'O''Neil'. */
static void fnsqlfmt(void *user, const zoral_text *text, zoral_out *out) {
  char buf[256];
  size_t i, k = 0;
  (void)user;
  buf[k++] = '\'';
  /* The last pass can start at k = 253 and write two bytes, which leaves index 255 for the closing
     quote; longer text is cut there. */
  for (i = 0; i < text->size && k < sizeof buf - 2; ++i) {
    if (text->data[i] == '\'') buf[k++] = '\'';
    buf[k++] = text->data[i];
  }
  buf[k++] = '\'';
  zoral_out_set(out, buf, k);
}

static void send(void *user, const zoral_text *sql, zoral_out *error, zoral_out *file_error) {
  (void)user;
  bench.next_row = 0;
  if (bench.db == NULL) return;
  /* Finalizing NULL does nothing, so the first selection needs no special case. The pointer is
     then cleared so that next finds no rows if the prepare fails. */
  sqlite3_finalize(bench.stmt);
  bench.stmt = NULL;
  if (sqlite3_prepare_v2(bench.db, sql->data, (int)sql->size, &bench.stmt, NULL) != SQLITE_OK) {
    const char *e = "Error en la seleccion", *f = sqlite3_errmsg(bench.db);
    zoral_out_set(error, e, strlen(e));
    zoral_out_set(file_error, f, strlen(f));
  }
}

/* The pointer belongs to SQLite and holds only until the statement is stepped or finalized. The
   text is fetched before its size, so that the byte count is that of the UTF-8 form. */
static zoral_text column_text(int col) {
  zoral_text x;
  x.data = (const char *)sqlite3_column_text(bench.stmt, col);
  x.size = (size_t)sqlite3_column_bytes(bench.stmt, col);
  return x;
}

static int next(void *user, zoral_lib *row) {
  (void)user;
  if (bench.db != NULL) {
    /* Returns 0 at the end of the rows, and equally after a failed prepare or step. The column
       numbers below rely on the selection listing the fields in this order. */
    if (bench.stmt == NULL || sqlite3_step(bench.stmt) != SQLITE_ROW) return 0;
    row->EMPLEADO = column_text(0);
    row->N_PRESTAMO = column_text(1);
    row->FECHA = sqlite3_column_int(bench.stmt, 2);
    row->Marca = column_text(3);
    row->Valor = sqlite3_column_double(bench.stmt, 4);
    row->Aplicado = sqlite3_column_double(bench.stmt, 5);
    return 1;
  }
  if (bench.next_row >= BENCH_LEDGER_ROWS) return 0;
  row->EMPLEADO.data = "E001", row->EMPLEADO.size = 4;
  row->N_PRESTAMO.data = "P001", row->N_PRESTAMO.size = 4;
  /* Days run from 739647 (2026-01-31) to 739656 and Valor from 10 to 100, the same rows
     c_bench_ledger_db stores for E001/P001. */
  row->FECHA = 739647 + (zoral_day)bench.next_row;
  row->Marca.data = "X", row->Marca.size = 1;
  row->Valor = 10.0 * (double)(bench.next_row + 1);
  row->Aplicado = 5.0;
  ++bench.next_row;
  return 1;
}

/* Counts every entry but keeps only the first four; codes are cut at 8 bytes and stored without a
   terminator. */
static void add_entry(void *user, const zoral_tab_n *entry) {
  int n = bench.entries++;
  (void)user;
  if (n < 4) {
    memcpy(bench.codes[n], entry->Concepto.data, entry->Concepto.size < 8 ? entry->Concepto.size : 8);
    bench.values[n] = entry->Valor;
  }
}

static void add_line(void *user, const zoral_text *line) {
  (void)user;
  bench.trace_bytes += (long)line->size;
}

static int stop_message(void *user, const zoral_text *text) {
  (void)user, (void)text;
  return 1;
}

static void set_clipboard(void *user, const zoral_text *text) { (void)user, (void)text; }

/* These tables are static because the binding holds pointers to them that are used after
   c_bench_bind has returned. Their user pointer is 0, as the callbacks reach bench directly. */
static zoral_output_queue queue = {sizeof(zoral_output_queue), 0, add_entry};
static zoral_trace_file trace = {sizeof(zoral_trace_file), 0, add_line};
static zoral_ledger ledger = {sizeof(zoral_ledger), 0, send, next};
static zoral_services services = {sizeof(zoral_services), 0, leervsv, varcptgen, o_sldmsp,
                                  o_fchcomercial, fnsqlfmt};
static zoral_platform platform = {sizeof(zoral_platform), 0, stop_message, set_clipboard};

/* Wraps the string without copying it, so s must outlive the result; the callers here pass
   literals. */
static zoral_text t(const char *s) {
  zoral_text x;
  x.data = s;
  x.size = strlen(s);
  return x;
}

/* The caller owns the returned connection and must close it. */
sqlite3 *c_bench_ledger_db(void) {
  sqlite3 *db = NULL;
  int loan, r;
  char sql[256];
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return NULL;
  /* RTRIM makes comparisons ignore trailing spaces. The BEGIN puts all 10,000 inserts in one
     transaction, sparing a commit for each row. */
  sqlite3_exec(db,
               "CREATE TABLE LIB (EMPLEADO TEXT COLLATE RTRIM, N_PRESTAMO TEXT COLLATE RTRIM, "
               "FECHA INTEGER, Marca TEXT COLLATE RTRIM, Valor REAL, Aplicado REAL);"
               "CREATE INDEX LIB_KEY ON LIB (EMPLEADO, N_PRESTAMO, FECHA); BEGIN",
               NULL, NULL, NULL);
  /* The benchmark's loan and 999 others, ten rows each. */
  for (loan = 1; loan <= 1000; ++loan) {
    for (r = 0; r < BENCH_LEDGER_ROWS; ++r) {
      /* %03d is a minimum width, so loan 1 gives E001 and loan 1000 gives E1000. */
      snprintf(sql, sizeof sql, "INSERT INTO LIB VALUES ('E%03d', 'P%03d', %d, 'X', %d, 5)",
               loan, loan, 739647 + r, 10 * (r + 1));
      sqlite3_exec(db, sql, NULL, NULL, NULL);
    }
  }
  sqlite3_exec(db, "COMMIT", NULL, NULL, NULL);
  return db;
}

int c_bench_bind(int traced, int sqlite_ledger) {
  zoral_binding b;
  /* Wipes the handles without closing them, so an earlier SQLite binding must be released with
     c_bench_unbind first. */
  memset(&bench, 0, sizeof bench);
  bench.traced = traced;
  if (sqlite_ledger) {
    bench.db = c_bench_ledger_db();
    if (bench.db == NULL) return -1;
  }
  bench.msp.size = sizeof bench.msp;
  bench.cmp.size = sizeof bench.cmp;
  bench.cmp.Cpto_K = t("K001"), bench.cmp.Cpto_I = t("I001"), bench.cmp.Cpto_A = t("A001");
  bench.cpr.size = sizeof bench.cpr;
  bench.cpr.F_Ini = 739648, bench.cpr.F_Fin = 739675; /* 2026-02-01 .. 2026-02-28 */
  bench.tnm.size = sizeof bench.tnm;
  bench.tnm.Dias_P = 30, bench.tnm.Div_A = 30, bench.tnm.Fac_A = 100;
  bench.tab_n.size = sizeof bench.tab_n;
  b.version = ZORAL_INTERFACE_VERSION;
  b.size = sizeof b;
  b.MSP = &bench.msp, b.CMP = &bench.cmp, b.CPR = &bench.cpr, b.TNM = &bench.tnm;
  b.TAB_N = &bench.tab_n;
  b.GLO_TAB_N = &queue, b.RRU = &trace, b.ACCESS_LIB = &ledger, b.services = &services;
  b.platform = &platform;
  return zoral_bind(&b);
}

int c_bench_call(void (*zoral)(void)) {
  zoral_msp *m = &bench.msp;
  /* The loan fields are set again on each call, so that every run starts from the same input
     whatever the last one left in the record. */
  m->EMPLEADO = t("E001"), m->N_PRESTAMO = t("P001");
  m->Cuota = 800, m->I = 24, m->Vlr_Base = 800, m->Tasa_A = 3;
  m->Amortizacion = 30, m->Per_I = 30;
  m->F_Inicio = 739617, m->F_Ult_Dscto = 739631, m->F_Ult_Int = 0; /* 2026-01-01, 2026-01-15 */
  m->Pag_Interes = t("A"), m->Calendar = t("J");
  /* Reset so that the return value counts this run alone; trace_bytes keeps growing until the next
     bind. */
  bench.entries = 0;
  zoral();
  return bench.entries;
}

void c_bench_unbind(void) {
  zoral_bind(0);
  /* The statement goes before the connection, because sqlite3_close refuses to close while one is
     outstanding. Both accept NULL, which covers the ledger in memory. */
  sqlite3_finalize(bench.stmt);
  sqlite3_close(bench.db);
  bench.stmt = NULL;
  bench.db = NULL;
}

/* Uses none of the bench state, so it needs no c_bench_bind; the size is copied out before the
   result is freed. */
int c_bench_charge(const char *document, size_t document_size, size_t *size) {
  zoral_result r;
  int status = zoral_charge(document, document_size, &r);
  *size = r.size;
  zoral_free_result(&r);
  return status;
}
