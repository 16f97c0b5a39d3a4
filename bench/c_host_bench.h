/* The C host of zoral_bench's C interface benchmark (c_host_bench.c). */
#ifndef ZORAL_BENCH_C_HOST_BENCH_H
#define ZORAL_BENCH_C_HOST_BENCH_H

#include <sqlite3.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BENCH_LEDGER_ROWS 10

/* An in-memory SQLite ledger: the benchmark's loan E001/P001 and 999 others, ten rows each. */
sqlite3 *c_bench_ledger_db(void);
/* Binds the calling thread's C host (traced or not, its ledger on SQLite or in memory);
 * returns zoral_bind's result. */
int c_bench_bind(int traced, int sqlite_ledger);
/* Positions the loan and calls ZORAL; returns the number of entries the run appended. */
int c_bench_call(void (*zoral)(void));
void c_bench_unbind(void);
/* The one-call interface on a case document: zoral_charge, the result freed; returns its status
 * (the result document's size in *size). */
int c_bench_charge(const char *document, size_t document_size, size_t *size);

#ifdef __cplusplus
}
#endif

#endif
