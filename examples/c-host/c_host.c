/* A payroll host in C99 over the installed zoral: it loads the policy module, binds the
 * calling thread's buffers and tables, positions one loan (the example loan of the case-file
 * format: employee E001, loan P001, period February 2026) with its ledger rows in memory,
 * calls ZORAL, and prints the entries and the trace lines the run left:
 *
 *   entry K001 500.39999999999998
 *   trace  ----- INICIA ZORAL -----MSP:EMPLEADO E001 ...
 *
 * (each trace line without its blank padding). With --threads N it charges the same loan on
 * N threads at once, each with its own binding, 200 times each, and prints one line per
 * thread with the number and sum of its entries.
 *
 *   c_host [--module PATH] [--threads N]
 */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <zoral/zoral.h>

#ifndef ZORAL_MODULE_PATH
#define ZORAL_MODULE_PATH "libzoral.so"
#endif

static zoral_text text_of(const char *s) {
  zoral_text t;
  t.data = s;
  t.size = strlen(s);
  return t;
}

/* Codes and names match as the ledger selection matches them: trailing blanks ignored. */
static size_t trimmed_size(const char *s, size_t n) {
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}
static int same(const zoral_text *a, const char *b) {
  size_t na = trimmed_size(a->data, a->size), nb = trimmed_size(b, strlen(b));
  return na == nb && (na == 0 || memcmp(a->data, b, na) == 0);
}

/* Day numbers: 0001-01-01 is day 1 (proleptic Gregorian). */
static zoral_day day_number(int y, int m, int d) {
  long yy = y - (m <= 2);
  long era = (yy >= 0 ? yy : yy - 399) / 400;
  long yoe = yy - era * 400;
  long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return (zoral_day)(era * 146097 + doe - 305);
}
static void civil(zoral_day n, long *y, int *m, int *d) {
  long z = (long)n + 305, era = (z >= 0 ? z : z - 146096) / 146097;
  long doe = z - era * 146097;
  long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long mp = (5 * doy + 2) / 153;
  *d = (int)(doy - (153 * mp + 2) / 5 + 1);
  *m = (int)(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

/* ---- The loan and what the host keeps about it ------------------------------------------ */

struct setting { const char *name, *value; };
struct variable { const char *code, *name, *value; };
struct ledger_row { const char *employee, *loan; zoral_day date; const char *mark; double value, applied; };

static const struct setting settings[] = {{"Msp:DEBUGzoRAL", "1"}, {"MSP:TpCalcInt", "N"}};
static const struct variable variables[] = {
    {"K001", "Msp:VerificaPag", "S"}, {"K001", "Msp:CuotasAtrasadas", "S"},
    {"K001", "Msp:CTTConstante", "N"}, {"K001", "Msp:PerInt", ""}, {"I001", "MSP:DebugInt", "1"}};
#define COUNT(a) (sizeof(a) / sizeof((a)[0]))

/* One thread's host: its buffers, its ledger selection and what the run left. */
struct host {
  zoral_msp msp;
  zoral_cmp cmp;
  zoral_cpr cpr;
  zoral_tnm tnm;
  zoral_tab_n tab_n;
  struct ledger_row rows[2];
  size_t row_count;
  size_t selected[2]; /* the rows of the last selection, in order */
  size_t selected_count, next;
  int print;          /* print entries and trace lines */
  int entries;
  double sum;
};

static void position_loan(struct host *h) {
  memset(&h->msp, 0, sizeof h->msp);
  h->msp.size = sizeof h->msp;
  h->msp.EMPLEADO = text_of("E001");
  h->msp.N_PRESTAMO = text_of("P001");
  h->msp.Cuota = 800.0;
  h->msp.I = 24.0;
  h->msp.Vlr_Base = 800.0;
  h->msp.Tasa_A = 3.0;
  h->msp.Amortizacion = 30;
  h->msp.Per_I = 30;
  h->msp.F_Inicio = day_number(2026, 1, 1);
  h->msp.F_Ult_Dscto = day_number(2026, 1, 15);
  h->msp.F_Ult_Int = 0; /* empty */
  h->msp.Pag_Interes = text_of("A");
  h->msp.Calendar = text_of("J");

  memset(&h->cmp, 0, sizeof h->cmp);
  h->cmp.size = sizeof h->cmp;
  h->cmp.Cpto_K = text_of("K001");
  h->cmp.Cpto_I = text_of("I001");
  h->cmp.Cpto_A = text_of("A001");

  h->cpr.size = sizeof h->cpr;
  h->cpr.F_Ini = day_number(2026, 2, 1);
  h->cpr.F_Fin = day_number(2026, 2, 28);

  h->tnm.size = sizeof h->tnm;
  h->tnm.Dias_P = 30;
  h->tnm.Div_A = 30;
  h->tnm.Fac_A = 100;

  /* The host's own fields of every entry: which loan it belongs to. */
  memset(&h->tab_n, 0, sizeof h->tab_n);
  h->tab_n.size = sizeof h->tab_n;
  h->tab_n.EMPLEADO = h->msp.EMPLEADO;
  h->tab_n.N_PRESTAMO = h->msp.N_PRESTAMO;
  h->tab_n.Loan = 1;

  /* The ledger: one row of this loan and one of another employee's loan. */
  h->rows[0].employee = "E001";
  h->rows[0].loan = "P001";
  h->rows[0].date = day_number(2026, 1, 31);
  h->rows[0].mark = "X";
  h->rows[0].value = 500;
  h->rows[0].applied = 100;
  h->rows[1].employee = "E002";
  h->rows[1].loan = "P002";
  h->rows[1].date = day_number(2026, 1, 31);
  h->rows[1].mark = "X";
  h->rows[1].value = 700;
  h->rows[1].applied = 0;
  h->row_count = 2;
}

/* ---- Payroll services -------------------------------------------------------------------- */

static void leervsv(void *user, const zoral_text *name, const zoral_text *description,
                    const zoral_text *kind, const zoral_text *default_value,
                    const zoral_text *extra1, const zoral_text *extra2, zoral_out *result) {
  size_t i;
  (void)user; (void)description; (void)kind; (void)extra1; (void)extra2;
  for (i = 0; i < COUNT(settings); ++i) {
    if (same(name, settings[i].name)) {
      zoral_out_set(result, settings[i].value, strlen(settings[i].value));
      return;
    }
  }
  zoral_out_set(result, default_value->data, default_value->size);
}

static void varcptgen(void *user, const zoral_text *code, const zoral_text *option1,
                      const zoral_text *option2, const zoral_text *name, zoral_out *result) {
  size_t i;
  (void)user; (void)option1; (void)option2;
  for (i = 0; i < COUNT(variables); ++i) {
    if (same(code, variables[i].code) && same(name, variables[i].name)) {
      zoral_out_set(result, variables[i].value, strlen(variables[i].value));
      return;
    }
  }
  /* a missing variable is "": nothing set */
}

static double o_sldmsp(void *user, const zoral_text *loan, const zoral_text *code) {
  (void)user;
  return same(loan, "P001") && same(code, "K001") ? 900.4 : 0.0;
}

/* The commercial calendar: months of 30 days, years of 360. */
static zoral_day o_fchcomercial(void *user, zoral_day day, int32_t days,
                                const zoral_text *direction) {
  long y, count, base;
  int m, d, last;
  (void)user;
  civil(day, &y, &m, &d);
  count = y * 360 + (m - 1) * 30 + ((d < 30 ? d : 30) - 1);
  count += (direction->size == 1 && direction->data[0] == '-') ? -(long)days : (long)days;
  y = count >= 0 ? count / 360 : -((-count + 359) / 360);
  base = count - y * 360;
  m = (int)(base / 30) + 1;
  d = (int)(base % 30) + 1;
  last = m == 2 ? ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0 ? 29 : 28)
                : (m == 4 || m == 6 || m == 9 || m == 11 ? 30 : 31);
  if (d > last) d = last;
  return day_number((int)y, m, d);
}

/* Appends text as an SQL literal: between single quotes, each quote doubled. */
static size_t literal(char *out, const char *s, size_t n) {
  size_t i, k = 0;
  out[k++] = '\'';
  for (i = 0; i < n; ++i) {
    if (s[i] == '\'') out[k++] = '\'';
    out[k++] = s[i];
  }
  out[k++] = '\'';
  return k;
}

static void fnsqlfmt(void *user, const zoral_text *text, zoral_out *result) {
  char *buf = malloc(2 * text->size + 2);
  (void)user;
  if (buf == NULL) return;
  zoral_out_set(result, buf, literal(buf, text->data, text->size));
  free(buf);
}

/* ---- The ledger -------------------------------------------------------------------------- */

/* This host keeps its ledger in memory and serves the one selection the policy sends: the
 * rows of the positioned employee and loan, ordered by date (empty dates first, equal dates
 * in the order written). Any other statement fails, and the policy shows the stop message. */
static void ledger_send(void *user, const zoral_text *sql, zoral_out *error,
                        zoral_out *file_error) {
  struct host *h = user;
  static const char head[] = "Select * from LIB  WHERE  LIB.EMPLEADO = ";
  static const char mid[] = " AND  LIB.N_PRESTAMO = ";
  static const char tail[] = " ORDER BY LIB.FECHA";
  size_t cap = sizeof head + sizeof mid + sizeof tail + 2 * (h->msp.EMPLEADO.size + h->msp.N_PRESTAMO.size) + 4;
  char *expected = malloc(cap);
  size_t n = 0, i, j;
  h->selected_count = h->next = 0;
  if (expected == NULL) {
    zoral_out_set(error, "Error en la seleccion (memoria)", 31);
    return;
  }
  memcpy(expected + n, head, sizeof head - 1), n += sizeof head - 1;
  n += literal(expected + n, h->msp.EMPLEADO.data, h->msp.EMPLEADO.size);
  memcpy(expected + n, mid, sizeof mid - 1), n += sizeof mid - 1;
  n += literal(expected + n, h->msp.N_PRESTAMO.data, h->msp.N_PRESTAMO.size);
  memcpy(expected + n, tail, sizeof tail - 1), n += sizeof tail - 1;
  if (sql->size != n || memcmp(sql->data, expected, n) != 0) {
    static const char e[] = "Error en la seleccion (sentencia no reconocida)";
    static const char f[] = "this host serves only the ledger selection of the positioned loan";
    zoral_out_set(error, e, sizeof e - 1);
    zoral_out_set(file_error, f, sizeof f - 1);
    free(expected);
    return;
  }
  free(expected);
  for (i = 0; i < h->row_count; ++i) {
    if (same(&h->msp.EMPLEADO, h->rows[i].employee) && same(&h->msp.N_PRESTAMO, h->rows[i].loan)) {
      /* insertion by date, stable; an empty date (0 or less) counts as the earliest */
      zoral_day di = h->rows[i].date > 0 ? h->rows[i].date : 0;
      for (j = h->selected_count; j > 0; --j) {
        zoral_day dj = h->rows[h->selected[j - 1]].date;
        if ((dj > 0 ? dj : 0) <= di) break;
        h->selected[j] = h->selected[j - 1];
      }
      h->selected[j] = i;
      ++h->selected_count;
    }
  }
}

static int ledger_next(void *user, zoral_lib *row) {
  struct host *h = user;
  const struct ledger_row *r;
  if (h->next >= h->selected_count) return 0;
  r = &h->rows[h->selected[h->next++]];
  row->EMPLEADO = text_of(r->employee);
  row->N_PRESTAMO = text_of(r->loan);
  row->FECHA = r->date;
  row->Marca = text_of(r->mark);
  row->Valor = r->value;
  row->Aplicado = r->applied;
  return 1;
}

/* ---- Output queue, trace file, platform -------------------------------------------------- */

/* The process-wide queue: entries of every thread come here, one at a time. */
static pthread_mutex_t queue_lock = PTHREAD_MUTEX_INITIALIZER;

static void queue_add(void *user, const zoral_tab_n *entry) {
  struct host *h = user;
  pthread_mutex_lock(&queue_lock);
  h->entries++;
  h->sum += entry->Valor;
  if (h->print) printf("entry %.*s %.17g\n", (int)entry->Concepto.size, entry->Concepto.data, entry->Valor);
  pthread_mutex_unlock(&queue_lock);
}

static void trace_add(void *user, const zoral_text *line) {
  struct host *h = user;
  if (h->print) printf("trace %.*s\n", (int)trimmed_size(line->data, line->size), line->data);
}

static int stop_message(void *user, const zoral_text *text) {
  (void)user;
  fprintf(stderr, "c_host: ledger selection failed: %.*s\n", (int)text->size, text->data);
  return 1; /* go on, as for an empty ledger */
}

static void set_clipboard(void *user, const zoral_text *text) {
  (void)user;
  fprintf(stderr, "c_host: statement: %.*s\n", (int)text->size, text->data);
}

/* ---- One thread ------------------------------------------------------------------------ */

static void (*zoral_procedure)(void);

struct job {
  struct host host;
  int runs;
  int failed;
};

static void *run_job(void *arg) {
  struct job *job = arg;
  struct host *h = &job->host;
  zoral_output_queue queue;
  zoral_trace_file trace;
  zoral_ledger ledger;
  zoral_services services;
  zoral_platform platform;
  zoral_binding binding;
  int i;

  queue.size = sizeof queue, queue.user = h, queue.add = queue_add;
  trace.size = sizeof trace, trace.user = h, trace.add = trace_add;
  ledger.size = sizeof ledger, ledger.user = h, ledger.send = ledger_send, ledger.next = ledger_next;
  services.size = sizeof services, services.user = h;
  services.LEERVSV = leervsv;
  services.VARCPTGEN = varcptgen;
  services.O_SLDMSP = o_sldmsp;
  services.O_FCHCOMERCIAL = o_fchcomercial;
  services.FNSQLFMT = fnsqlfmt;
  platform.size = sizeof platform, platform.user = h;
  platform.stop_message = stop_message;
  platform.set_clipboard = set_clipboard;

  binding.version = ZORAL_INTERFACE_VERSION;
  binding.size = sizeof binding;
  binding.MSP = &h->msp;
  binding.CMP = &h->cmp;
  binding.CPR = &h->cpr;
  binding.TNM = &h->tnm;
  binding.TAB_N = &h->tab_n;
  binding.GLO_TAB_N = &queue;
  binding.RRU = &trace;
  binding.ACCESS_LIB = &ledger;
  binding.services = &services;
  binding.platform = &platform;
  if (zoral_bind(&binding) != ZORAL_OK) {
    fprintf(stderr, "c_host: %s\n", zoral_last_error());
    job->failed = 1;
    return NULL;
  }
  for (i = 0; i < job->runs; ++i) {
    position_loan(h); /* the loan as it stands before each run */
    zoral_procedure();
    if (zoral_last_status() != ZORAL_OK) {
      fprintf(stderr, "c_host: %s\n", zoral_last_error());
      job->failed = 1;
      break;
    }
  }
  zoral_bind(NULL);
  return NULL;
}

int main(int argc, char **argv) {
  const char *module = ZORAL_MODULE_PATH;
  int threads = 0, i, failed = 0;
  void *handle;
  for (i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--module") == 0 && i + 1 < argc) module = argv[++i];
    else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) threads = atoi(argv[++i]);
    else {
      fprintf(stderr, "usage: c_host [--module PATH] [--threads N]\n");
      return 2;
    }
  }
  if (zoral_interface_version() != ZORAL_INTERFACE_VERSION) {
    fprintf(stderr, "c_host: the binding library implements interface version %u, not %d\n",
            (unsigned)zoral_interface_version(), ZORAL_INTERFACE_VERSION);
    return 6;
  }
  handle = dlopen(module, RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    fprintf(stderr, "c_host: cannot load the policy module %s: %s\n", module, dlerror());
    return 6;
  }
  /* A function pointer through an object pointer: how dlsym hands out functions. */
  *(void **)(&zoral_procedure) = dlsym(handle, "ZORAL");
  if (zoral_procedure == NULL) {
    fprintf(stderr, "c_host: the policy module %s has no ZORAL procedure\n", module);
    return 6;
  }

  if (threads <= 0) {
    struct job job;
    memset(&job, 0, sizeof job);
    job.host.print = 1;
    job.runs = 1;
    run_job(&job);
    failed = job.failed;
  } else {
    struct job *jobs = calloc((size_t)threads, sizeof *jobs);
    pthread_t *ids = calloc((size_t)threads, sizeof *ids);
    if (jobs == NULL || ids == NULL) return 1;
    for (i = 0; i < threads; ++i) {
      jobs[i].runs = 200;
      if (pthread_create(&ids[i], NULL, run_job, &jobs[i]) != 0) return 1;
    }
    for (i = 0; i < threads; ++i) pthread_join(ids[i], NULL);
    for (i = 0; i < threads; ++i) {
      printf("thread %d entries %d sum %.17g\n", i, jobs[i].host.entries, jobs[i].host.sum);
      failed |= jobs[i].failed;
    }
    free(jobs);
    free(ids);
  }
  fflush(stdout);
  return failed ? 1 : 0;
}
