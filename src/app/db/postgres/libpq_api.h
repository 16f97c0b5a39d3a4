// The PostgreSQL client library, loaded when the command first needs it: a payroll on SQLite
// never maps it (nor the dozen libraries it brings: Kerberos, LDAP, SASL, TLS), and the
// command starts without binding them.
//
// The library is opened by its soname, "libpq.so.5", the loader searching as it always does
// (nothing of ours names a path), once in the process and from any thread; its functions are
// reached through one table of pointers resolved when it is opened. The engine calls them as
// pq::PQexec(...) and so on: qualified calls, which no argument-dependent lookup can turn
// into a call of the declarations of <libpq-fe.h> (the types and constants still come from
// there). A library that cannot be opened, or lacks a function, fails the open of the payroll
// with a StorageError that says so and names the package to install.
#pragma once

#include <libpq-fe.h>

#include <atomic>

#include "app/db/postgres/libpq_functions.h"

namespace zoral::app::pq {

// The soname opened.
inline constexpr const char* kSoname = "libpq.so.5";

struct Functions {
#define ZORAL_LIBPQ_POINTER(name) decltype(&::name) name = nullptr;
  ZORAL_LIBPQ_FUNCTIONS(ZORAL_LIBPQ_POINTER)
#undef ZORAL_LIBPQ_POINTER
};

namespace detail {
extern std::atomic<const Functions*> loaded;
// Opens the library at the first call; later calls give the same table, or the same failure.
const Functions& Load();
}  // namespace detail

// The table of the library's functions, the library opened at the first call. Throws
// StorageError when it cannot be opened or lacks a function.
inline const Functions& Library() {
  if (const Functions* f = detail::loaded.load(std::memory_order_acquire)) return *f;
  return detail::Load();
}

// The table when the library can be opened, else nullptr (for what can do without it: a
// connection string shown without its password, taken apart by our own reading alone).
const Functions* LibraryIfAvailable() noexcept;

// pq::NAME: a function of the exact parameters and result of the library's NAME, which calls
// it through the table (arguments convert at the call as they would in a direct call).
template <class Pointer, Pointer Functions::*member>
struct Forward;
template <class R, class... A, R (*Functions::*member)(A...)>
struct Forward<R (*)(A...), member> {
  static R Call(A... args) { return (Library().*member)(args...); }
};
#define ZORAL_LIBPQ_CALL(name) \
  inline constexpr auto& name = Forward<decltype(&::name), &Functions::name>::Call;
ZORAL_LIBPQ_FUNCTIONS(ZORAL_LIBPQ_CALL)
#undef ZORAL_LIBPQ_CALL

}  // namespace zoral::app::pq
