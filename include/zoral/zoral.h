/* zoral.h: the C interface of the zoral host contract.
 *
 * A payroll application ("the host") loads the policy module libzoral.so with dlopen, looks
 * up its one procedure ZORAL (void ZORAL(void)) and calls it once per employee loan while it
 * liquidates a payroll period. Everything the policy needs reaches it through what the calling
 * thread has bound with zoral_bind(): the record buffers the host positions on the loan, and
 * the host's output queue, trace file, ledger access, payroll services and platform, each a
 * table of function pointers with a user-data pointer. This header and libzoral_host.so (the
 * binding library, which the host links) are all a host needs; no C++ type crosses it.
 *
 * Plain C99. Texts are UTF-8 with their length in bytes (zoral_text); dates are day numbers
 * (zoral_day: 0001-01-01 is day 1, proleptic Gregorian; 0 or less is the empty date).
 *
 * Versions: every struct the host hands over starts with its own size, and zoral_binding with
 * the interface version as well. A host built against another version of this header, or
 * with another struct layout, is refused by zoral_bind() with the reason, never misread.
 *
 * Threads: each thread that calls ZORAL binds its own zoral_binding, with its own buffers
 * and tables; several threads may call ZORAL at once. Every callback runs on the thread that
 * called ZORAL, during that call. The output queue's add() is the one callback that several
 * threads may enter at once (the queue is one for the process), so it must be safe for that.
 * The README's "Writing a host" tells the whole contract.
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

/* The version of this interface. zoral_bind() refuses a binding of any other version. */
#define ZORAL_INTERFACE_VERSION 1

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

/* Results of zoral_bind() and, through zoral_last_status(), of the thread's last call. */
enum {
  ZORAL_OK = 0,
  ZORAL_ERROR_NULL = 1,       /* a required pointer (buffer, table, callback) is NULL */
  ZORAL_ERROR_VERSION = 2,    /* the binding's version is not this library's */
  ZORAL_ERROR_SIZE = 3,       /* a struct's size is not this library's */
  ZORAL_ERROR_TEXT = 4,       /* a buffer's text breaks the rules: the call did nothing */
  ZORAL_ERROR_NOT_BOUND = 5,  /* ZORAL was called on a thread with nothing bound */
  ZORAL_ERROR_BUSY = 6,       /* called from inside a callback of a call on the same thread */
  ZORAL_ERROR_MEMORY = 7,     /* out of memory: the call did nothing */
  ZORAL_TEXT_ADJUSTED = 8     /* the call ran; a callback's text was cut or taken as empty */
};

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

#ifdef __cplusplus
}
#endif

#endif /* ZORAL_ZORAL_H */
