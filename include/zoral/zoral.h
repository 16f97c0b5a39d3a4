/* zoral.h: the C interface of the zoral host contract.
 *
 * Two ways to host the policy:
 *
 * One call. zoral_charge() takes a loan's case document (the case format: the buffers, the
 * ledger rows, balances, settings and concept variables) and returns its result document, byte
 * for byte what `zoral eval` prints for it; zoral_charge_many() does the same for a batch on
 * threads of the library. The binding library loads the policy module itself and answers the
 * payroll services and the ledger selection from the document; no callback crosses.
 *
 * Callbacks. A payroll application that keeps its own services ("the host") loads the policy
 * module libzoral.so with dlopen, looks up its one procedure ZORAL (void ZORAL(void)) and
 * calls it once per employee loan while it liquidates a payroll period. Everything the policy
 * needs reaches it through what the calling thread has bound with zoral_bind(): the record
 * buffers the host positions on the loan, and the host's output queue, trace file, ledger
 * access, payroll services and platform, each a table of function pointers with a user-data
 * pointer.
 *
 * This header and libzoral_host.so (the binding library, which the host links) are all a host
 * needs; no C++ type crosses it. The sizes, alignments and field offsets of its structs, and
 * the value of every constant, are installed as data too (share/zoral/layout.json).
 *
 * Plain C99. Texts are UTF-8 with their length in bytes (zoral_text); dates are day numbers
 * (zoral_day: 0001-01-01 is day 1, proleptic Gregorian; 0 or less is the empty date).
 *
 * Versions: every struct the host hands over starts with its own size, and zoral_binding with
 * the interface version as well. A host built against another version of this header, or
 * with another struct layout, is refused by zoral_bind() with the reason, never misread. The
 * binding library's SONAME carries the interface version (libzoral_host.so.2).
 *
 * Threads: each thread that calls ZORAL binds its own zoral_binding, with its own buffers
 * and tables; several threads may call ZORAL at once. Every callback runs on the thread that
 * called ZORAL, during that call. The output queue's add() is the one callback that several
 * threads may enter at once (the queue is one for the process), so it must be safe for that.
 * zoral_charge and zoral_charge_many may be called from any number of threads at once.
 * The README's "Writing a host" and "Hosting from another language" tell the whole contract.
 */
#ifndef ZORAL_ZORAL_H
#define ZORAL_ZORAL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZORAL_API __attribute__((visibility("default")))
#else
#define ZORAL_API
#endif

/* The version of zoral this header comes with; zoral_version() gives the library's. */
#define ZORAL_VERSION_MAJOR 0
#define ZORAL_VERSION_MINOR 1
#define ZORAL_VERSION_PATCH 0

/* The version of this interface, which the binding library's SONAME carries. zoral_bind()
 * refuses a binding of any other version. */
#define ZORAL_INTERFACE_VERSION 2
/* What the interface of this version has gained since it came out, each addition keeping all
 * that was there: 0 as it came out; 1 zoral_charge_batch, zoral_start_batch, zoral_wait_batch
 * and zoral_free_batch. A library of a lower minor version lacks the functions of the higher
 * ones. */
#define ZORAL_INTERFACE_MINOR 1

/* Limits a host keeps. */
#define ZORAL_TEXT_MAX 1048576          /* bytes of any text crossing the interface */
#define ZORAL_CONCEPT_WIDTH 4           /* characters of a concept code */
#define ZORAL_TRACE_LINE_WIDTH 1500     /* characters of a trace record's line */
#define ZORAL_LEDGER_STATEMENT_MAX 10039 /* characters of the ledger selection the policy holds */

/* A date as a day number: 0001-01-01 is day 1; 0 or less is the empty date. */
typedef int32_t zoral_day;

/* A UTF-8 text and its length in bytes. It need not be terminated; data may be NULL only when
 * size is 0. */
typedef struct zoral_text {
  const char *data;
  size_t size;
} zoral_text;

/* MSP: the employee loan. The policy writes back only F_Ult_Dscto, F_Ult_Int and Per_I
 * (each only when it is empty or 0), before every callback it makes and when ZORAL returns. */
typedef struct zoral_msp {
  uint32_t size; /* sizeof(zoral_msp) */
  zoral_text EMPLEADO;
  zoral_text N_PRESTAMO;
  double Cuota;          /* installment amount */
  double I;              /* yearly interest rate, percent */
  double Vlr_Base;       /* base amount of the additional charge */
  double Tasa_A;         /* additional-charge rate, percent */
  int32_t Amortizacion;  /* days between installments */
  int32_t Per_I;         /* interest period in days; filled in by the day-count method when 0 */
  zoral_day F_Inicio;    /* start of the loan */
  zoral_day F_Ult_Dscto; /* last deduction; filled in from F_Inicio when empty */
  zoral_day F_Ult_Int;   /* last interest date; filled in from F_Inicio when empty */
  zoral_text Pag_Interes; /* interest payment mode: "A" or "V" */
  zoral_text Calendar;    /* "J" actual days; anything else the commercial calendar */
} zoral_msp;

/* CMP: the concepts the loan is charged under. Codes have at most 4 characters. */
typedef struct zoral_cmp {
  uint32_t size; /* sizeof(zoral_cmp) */
  zoral_text Cpto_K;  /* capital concept (blank: not charged) */
  zoral_text Cpto_I;  /* interest concept */
  zoral_text Cpto_A;  /* additional-charge concept */
  double Vlr_I_Exc;   /* amount taken off the balance before interest */
  double Vlr_Min_A;   /* base amount the loan's Vlr_Base must exceed for the additional charge */
} zoral_cmp;

/* CPR: the period being liquidated. */
typedef struct zoral_cpr {
  uint32_t size; /* sizeof(zoral_cpr) */
  zoral_day F_Ini;
  zoral_day F_Fin;
} zoral_cpr;

/* TNM: the payroll type. */
typedef struct zoral_tnm {
  uint32_t size; /* sizeof(zoral_tnm) */
  double Dias_P; /* days of the payroll type's period */
  double Div_A;  /* divisor of the additional charge */
  double Fac_A;  /* factor of the additional charge */
} zoral_tnm;

/* LIB: one ledger row, as the ledger's next() fills it in. */
typedef struct zoral_lib {
  uint32_t size; /* set by the library */
  zoral_text EMPLEADO;
  zoral_text N_PRESTAMO;
  zoral_day FECHA;
  zoral_text Marca; /* the row counts only when its mark is not blank */
  double Valor;
  double Aplicado;
} zoral_lib;

/* One entry of the output queue GLO:TAB_N. The host's TAB_N buffer (zoral_binding.TAB_N)
 * holds its own fields, set before the call; every entry appended is a copy of it with
 * Concepto (at most 4 characters) and Valor (finite, above 0) set by the policy. */
typedef struct zoral_tab_n {
  uint32_t size; /* sizeof(zoral_tab_n) */
  zoral_text Concepto;
  double Valor;
  /* The host's own fields: which loan of the run the entry belongs to. */
  zoral_text EMPLEADO;
  zoral_text N_PRESTAMO;
  int64_t Loan;
} zoral_tab_n;

/* Where a callback puts a text it returns: the library copies it at once. A callback that
 * never calls zoral_out_set returns the empty text. */
typedef struct zoral_out zoral_out;
ZORAL_API void zoral_out_set(zoral_out *out, const char *data, size_t size);

/* GLO:TAB_N, the process-wide output queue. add() receives each entry in the order the run
 * appends it; the entry and its texts are valid only during the callback. Several threads may
 * call add() at once. */
typedef struct zoral_output_queue {
  uint32_t size; /* sizeof(zoral_output_queue) */
  void *user;
  void (*add)(void *user, const zoral_tab_n *entry);
} zoral_output_queue;

/* RRU, the trace file. add() receives each trace record's line: exactly 1500 characters,
 * padded with blanks; valid only during the callback. */
typedef struct zoral_trace_file {
  uint32_t size; /* sizeof(zoral_trace_file) */
  void *user;
  void (*add)(void *user, const zoral_text *line);
} zoral_trace_file;

/* ACCESS:LIB, the thread's ledger access.
 * send(): runs sql, the policy's ledger selection (at most ZORAL_LEDGER_STATEMENT_MAX
 *   characters), as a selection of the ledger table LIB. On success leave both error texts
 *   empty; on failure set error (and file_error, the driver's own text): the policy then shows
 *   the stop message. The selection has the loan's rows ordered by FECHA, empty dates first,
 *   rows of equal dates in the order they were written.
 * next(): fills row with the next row of the last selection and returns non-zero; returns 0
 *   after the last row or when there is no selection. The row's texts must stay valid until
 *   the next callback of this binding. */
typedef struct zoral_ledger {
  uint32_t size; /* sizeof(zoral_ledger) */
  void *user;
  void (*send)(void *user, const zoral_text *sql, zoral_out *error, zoral_out *file_error);
  int (*next)(void *user, zoral_lib *row);
} zoral_ledger;

/* The host's payroll services. Text arguments are valid only during the callback. */
typedef struct zoral_services {
  uint32_t size; /* sizeof(zoral_services) */
  void *user;
  /* The current value of a system-wide setting; default_value when it is missing. */
  void (*LEERVSV)(void *user, const zoral_text *name, const zoral_text *description,
                  const zoral_text *kind, const zoral_text *default_value,
                  const zoral_text *extra1, const zoral_text *extra2, zoral_out *result);
  /* The value of a variable attached to a payroll concept; "" when it is missing. */
  void (*VARCPTGEN)(void *user, const zoral_text *concept_code, const zoral_text *option1,
                    const zoral_text *option2, const zoral_text *variable, zoral_out *result);
  /* The loan's outstanding balance under a concept. */
  double (*O_SLDMSP)(void *user, const zoral_text *loan, const zoral_text *concept_code);
  /* day moved by days in the commercial calendar, forward for "+". */
  zoral_day (*O_FCHCOMERCIAL)(void *user, zoral_day day, int32_t days,
                              const zoral_text *direction);
  /* text as an SQL literal that stands as one value whatever characters it holds. */
  void (*FNSQLFMT)(void *user, const zoral_text *text, zoral_out *result);
} zoral_services;

/* Platform facilities, used only when the ledger selection fails. */
typedef struct zoral_platform {
  uint32_t size; /* sizeof(zoral_platform) */
  void *user;
  /* Shows text in a modal stop message. Non-zero: the user lets the program go on; 0: the
   * user ends the program, the run ends at once and the host ends the program. */
  int (*stop_message)(void *user, const zoral_text *text);
  /* Puts text (the failed statement) on the clipboard. */
  void (*set_clipboard)(void *user, const zoral_text *text);
} zoral_platform;

/* Everything one thread binds. Every member must be set. */
typedef struct zoral_binding {
  uint32_t version; /* ZORAL_INTERFACE_VERSION */
  uint32_t size;    /* sizeof(zoral_binding) */
  zoral_msp *MSP;
  const zoral_cmp *CMP;
  const zoral_cpr *CPR;
  const zoral_tnm *TNM;
  const zoral_tab_n *TAB_N;              /* the host's fields of every entry */
  const zoral_output_queue *GLO_TAB_N;
  const zoral_trace_file *RRU;
  const zoral_ledger *ACCESS_LIB;
  const zoral_services *services;
  const zoral_platform *platform;
} zoral_binding;

/* The status codes of every call: ZORAL_OK, a warning (the call ran and its result is valid;
 * ZORAL_IS_WARNING) or an error (the call did nothing; ZORAL_IS_ERROR). zoral_status_text()
 * names each one. Codes keep their values from one version to the next. */
typedef enum zoral_status {
  ZORAL_OK = 0,
  ZORAL_ERROR_NULL = 1,       /* a required pointer (buffer, table, callback) is NULL */
  ZORAL_ERROR_VERSION = 2,    /* the binding's version is not this library's */
  ZORAL_ERROR_SIZE = 3,       /* a struct's size is not this library's */
  ZORAL_ERROR_TEXT = 4,       /* a buffer's text breaks the rules: the call did nothing */
  ZORAL_ERROR_NOT_BOUND = 5,  /* ZORAL was called on a thread with nothing bound */
  ZORAL_ERROR_BUSY = 6,       /* called from inside a callback of a call on the same thread */
  ZORAL_ERROR_MEMORY = 7,     /* out of memory: the call did nothing */
  ZORAL_TEXT_ADJUSTED = 8,    /* a warning: the call ran; a callback's text was cut or taken
                                 as empty */
  ZORAL_ERROR_DOCUMENT = 9,   /* the case document is invalid: its result is an error document */
  ZORAL_ERROR_MODULE = 10,    /* the policy module cannot be loaded, or it is tied to another
                                 copy of the binding library than the one called */
  ZORAL_ERROR_THREADS = 11,   /* the batch's threads could not be started */
  ZORAL_SELECTION_FAILED = 12 /* a warning: the run went on after its ledger selection failed,
                                 as for an empty ledger */
} zoral_status;

#define ZORAL_IS_WARNING(code) ((code) == ZORAL_TEXT_ADJUSTED || (code) == ZORAL_SELECTION_FAILED)
#define ZORAL_IS_ERROR(code) ((code) != ZORAL_OK && !ZORAL_IS_WARNING(code))

/* Binds binding to the calling thread (NULL unbinds). The library checks the binding and its
 * tables and keeps a copy of them; the buffers they point to must stay alive while bound, and
 * are read (their sizes checked) at the start of every call. Returns ZORAL_OK, or the reason
 * it is refused (then the thread has nothing bound; zoral_last_error() says what is wrong). */
ZORAL_API int zoral_bind(const zoral_binding *binding);

/* The interface version of the library the host runs with. */
ZORAL_API uint32_t zoral_interface_version(void);

/* The outcome of the calling thread's last zoral_bind() or ZORAL call: ZORAL_OK or one of the
 * codes above, and its reason (UTF-8, "" for ZORAL_OK; valid until the thread's next
 * zoral_bind or ZORAL call). */
ZORAL_API int zoral_last_status(void);
ZORAL_API const char *zoral_last_error(void);

/* The version of the binding library: "MAJOR.MINOR.PATCH". */
ZORAL_API const char *zoral_version(void);

/* A text for every status code ("ZORAL_OK: ..."; an unknown code says so); never "". */
ZORAL_API const char *zoral_status_text(int code);

/* ----- One call ----------------------------------------------------------------------- */

/* A result the library allocated. */
typedef struct zoral_result {
  int status;  /* ZORAL_OK, a warning (the result is valid), or an error code */
  char *data;  /* the result document, byte for byte what `zoral eval` prints for the case
                  document; for an error, an error document: one JSON object with "error"
                  (what is wrong) and "status" (the code); newline-terminated, and followed
                  by a NUL that size does not count */
  size_t size; /* bytes of data */
} zoral_result;

/* One loan: a case document (UTF-8 JSON, the case format) in, its result out, computed on the
 * calling thread. Returns result->status. Free the result with zoral_free_result. A thread
 * may call it while it has a binding of its own (zoral_bind): that binding and the thread's
 * zoral_last_status stay as they were. */
ZORAL_API int zoral_charge(const char *document, size_t size, zoral_result *result);

/* A batch: documents holds case documents one per line (each line one JSON document, '\n'
 * separated; a final '\n' optional; empty lines are not documents). *results receives an
 * array of *count results in the same order, computed on `threads` threads of the library (0:
 * as many as the machine has cores; never more than there are documents). An invalid document
 * gives its own error result; the others go on. Returns ZORAL_OK when the batch itself ran
 * (per-document outcomes are in each status), else the reason (no result array then: *results
 * NULL, *count 0). Free with zoral_free_results. */
ZORAL_API int zoral_charge_many(const char *documents, size_t size, uint32_t threads,
                                zoral_result **results, size_t *count);

ZORAL_API void zoral_free_result(zoral_result *result); /* frees data; NULL is ignored */
ZORAL_API void zoral_free_results(zoral_result *results, size_t count);

/* A batch's results in one block of memory (zoral_charge_batch; ZORAL_INTERFACE_MINOR 1). */
typedef struct zoral_batch_item {
  int status;    /* as zoral_result.status */
  size_t offset; /* where its result document (or error document) starts in data */
  size_t size;   /* bytes of that document, the NUL after it not counted */
} zoral_batch_item;

typedef struct zoral_batch {
  uint32_t size;           /* sizeof(zoral_batch): set by the host before the first call */
  zoral_batch_item *items; /* count items, one per document, in the order of the documents */
  size_t count;
  char *data;              /* the documents of the items, one after another in the same order,
                              each followed by a NUL: item i's is data[items[i].offset] on */
  size_t data_size;        /* bytes of data, the NULs included */
  void *kept;              /* the library's: the memory it keeps for the next call */
} zoral_batch;

#define ZORAL_BATCH_INIT {sizeof(zoral_batch), NULL, 0, NULL, 0, NULL}

/* A batch as zoral_charge_many charges it (the same documents, threads and results), its
 * results laid out in one block: batch->data holds every result document, in the order of the
 * documents, and batch->items says where each starts, its size and its status. Results are
 * byte for byte zoral_charge_many's.
 *
 * The batch is the host's: set it up with its size and every other member 0
 * (zoral_batch batch = ZORAL_BATCH_INIT;), and pass it again for the next batch: the
 * memory the last call used is used again (the last results are then gone, and their
 * pointers with them), so a host that charges batch after batch pays for its memory once.
 * What a batch keeps after a call is about twice the size of that call's results (the
 * threads' own blocks and data) plus its items; zoral_free_batch lets all of it go. One batch
 * must not be used by two calls at once; different batches may be.
 *
 * Returns ZORAL_OK when the batch ran (each document's outcome in its item's status), else
 * the reason and no results (count 0): ZORAL_ERROR_NULL (batch NULL, or documents NULL with a
 * size), ZORAL_ERROR_SIZE (batch->size is not sizeof(zoral_batch)), ZORAL_ERROR_MODULE,
 * ZORAL_ERROR_THREADS, ZORAL_ERROR_MEMORY. With no documents, count is 0 and items and data
 * may be NULL. */
ZORAL_API int zoral_charge_batch(const char *documents, size_t size, uint32_t threads,
                                 zoral_batch *batch);
/* zoral_charge_batch in two halves, for a host that prepares its next batch (or reads the
 * last one's results) while this one is charged: zoral_start_batch starts the batch on the
 * library's threads and returns at once (ZORAL_OK, or why it did not start: the codes above);
 * zoral_wait_batch waits until it is done and returns its outcome, as zoral_charge_batch does,
 * its results in the batch. Until then the documents must stay as they are and the batch
 * untouched; a batch started and not waited for is waited for by the next call on it
 * (zoral_free_batch too). zoral_wait_batch on a batch whose start was refused returns that
 * refusal; on a batch already waited for, the same outcome again. */
ZORAL_API int zoral_start_batch(const char *documents, size_t size, uint32_t threads,
                                zoral_batch *batch);
ZORAL_API int zoral_wait_batch(zoral_batch *batch);
/* Frees all a batch holds (waiting for it first if it was started) and sets it up again as
 * empty, its size kept; NULL is ignored. */
ZORAL_API void zoral_free_batch(zoral_batch *batch);

/* The policy module the one-call interface loads: path, or NULL for the module installed with
 * this library (<libdir>/zoral/libzoral.so beside <libdir>/libzoral_host.so.2), or else the
 * build tree's (libzoral.so beside the library). Optional: the first zoral_charge loads the
 * default. A module that is tied to another copy of the binding library in the process is
 * refused (ZORAL_ERROR_MODULE). Calls that are running go on with the module they started
 * with. Returns a status; zoral_module_error() says why it failed. */
ZORAL_API int zoral_load_module(const char *path);
/* Why the last zoral_load_module (or the default load of a zoral_charge) failed; "" if not. */
ZORAL_API const char *zoral_module_error(void);

#ifdef __cplusplus
}
#endif

#endif /* ZORAL_ZORAL_H */
