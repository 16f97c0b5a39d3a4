/* charge_bench LINES THREADS REPEAT [FORM]: the one-call interface from C over a file of case
 * documents, one per line (bench/case_lines). It charges the whole file on THREADS threads of
 * the library, REPEAT times, and prints the best time in loans per second, with FORM
 *   many    zoral_charge_many (the default), each pass's results freed after it;
 *   batch   zoral_charge_batch, one zoral_batch for every pass (as a host that charges batch
 *           after batch: the memory of the first pass serves the others);
 *   fresh   zoral_charge_batch, a new zoral_batch for each pass, freed after it.
 * With THREADS 0 it charges the documents one by one with zoral_charge on the calling thread
 * instead. Every result must be ZORAL_OK. It also prints the processor time the passes took,
 * per loan (user and system, all threads): on a shared machine the elapsed time says how many
 * cores the batch was given, the processor time what the batch costs. */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

#include <zoral/zoral.h>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Processor seconds this process has used, all threads, user and system. */
static double cpu(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

static char *read_all(const char *path, size_t *size) {
  FILE *f = fopen(path, "rb");
  char *data;
  long n;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc((size_t)n + 1);
  if (data == NULL || fread(data, 1, (size_t)n, f) != (size_t)n) {
    fclose(f);
    free(data);
    return NULL;
  }
  fclose(f);
  *size = (size_t)n;
  return data;
}

static zoral_batch batch = ZORAL_BATCH_INIT;

/* One pass; returns the seconds it took, or -1 when a document failed. */
static double pass(const char *docs, size_t size, unsigned threads, const char *form,
                   size_t *count) {
  double start = now();
  size_t i, bytes = 0;
  if (threads > 0 && strcmp(form, "many") != 0) {
    int status = zoral_charge_batch(docs, size, threads, &batch);
    double t = now() - start;
    if (status != ZORAL_OK) {
      fprintf(stderr, "zoral_charge_batch: %s\n", zoral_status_text(status));
      return -1;
    }
    *count = batch.count;
    for (i = 0; i < batch.count; ++i) {
      if (batch.items[i].status != ZORAL_OK) {
        fprintf(stderr, "document %zu: %s", i + 1, batch.data + batch.items[i].offset);
        return -1;
      }
    }
    if (strcmp(form, "fresh") == 0) zoral_free_batch(&batch);
    return t;
  }
  if (threads > 0) {
    zoral_result *results = NULL;
    int status = zoral_charge_many(docs, size, threads, &results, count);
    double t = now() - start;
    if (status != ZORAL_OK) {
      fprintf(stderr, "zoral_charge_many: %s\n", zoral_status_text(status));
      return -1;
    }
    for (i = 0; i < *count; ++i) {
      if (results[i].status != ZORAL_OK) {
        fprintf(stderr, "document %zu: %s", i + 1, results[i].data);
        return -1;
      }
    }
    zoral_free_results(results, *count);
    return t;
  }
  *count = 0;
  for (i = 0; i < size;) {
    const char *end = memchr(docs + i, '\n', size - i);
    size_t n = end != NULL ? (size_t)(end - (docs + i)) : size - i;
    zoral_result r;
    if (zoral_charge(docs + i, n, &r) != ZORAL_OK) {
      fprintf(stderr, "document %zu: %s", *count + 1, r.data);
      return -1;
    }
    bytes += r.size;
    zoral_free_result(&r);
    ++*count;
    i += n + 1;
  }
  return bytes > 0 ? now() - start : -1;
}

int main(int argc, char **argv) {
  size_t size = 0, count = 0;
  char *docs;
  unsigned threads;
  int repeat, i;
  double best = -1, cpu_start;
  const char *form = argc == 5 ? argv[4] : "many";
  if ((argc != 4 && argc != 5) ||
      (strcmp(form, "many") != 0 && strcmp(form, "batch") != 0 && strcmp(form, "fresh") != 0)) {
    fprintf(stderr, "usage: charge_bench LINES THREADS REPEAT [many|batch|fresh]\n");
    return 2;
  }
  docs = read_all(argv[1], &size);
  if (docs == NULL) {
    perror(argv[1]);
    return 2;
  }
  threads = (unsigned)atoi(argv[2]);
  repeat = atoi(argv[3]);
  if (zoral_load_module(NULL) != ZORAL_OK) {
    fprintf(stderr, "zoral_load_module: %s\n", zoral_module_error());
    return 1;
  }
  cpu_start = cpu();
  for (i = 0; i < repeat; ++i) {
    double t = pass(docs, size, threads, form, &count);
    if (t < 0) return 1;
    if (best < 0 || t < best) best = t;
  }
  printf("%s: %zu loans, best of %d: %.3f s, %.0f loans/s; processor time %.2f us a loan\n",
         threads == 0                  ? "zoral_charge"
         : strcmp(form, "many") == 0   ? "zoral_charge_many"
         : strcmp(form, "batch") == 0  ? "zoral_charge_batch, one batch for all passes"
                                       : "zoral_charge_batch, a new batch each pass",
         count, repeat, best,
         (double)count / best, (cpu() - cpu_start) * 1e6 / ((double)count * repeat));
  zoral_free_batch(&batch);
  free(docs);
  return 0;
}
