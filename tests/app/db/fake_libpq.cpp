// A stand-in for the PostgreSQL client library, soname libpq.so.5, for the tests of a command
// that meets a library it cannot use: every function the engine calls is here (as a stub that
// is never reached) except the ones the build defines away (-DPQname=absent_PQname).
#include "app/db/postgres/libpq_functions.h"

#define ZORAL_FAKE_STUB(name) \
  extern "C" __attribute__((visibility("default"))) void name() {}
ZORAL_LIBPQ_FUNCTIONS(ZORAL_FAKE_STUB)
