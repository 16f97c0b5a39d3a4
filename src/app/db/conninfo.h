// The PostgreSQL connection string `--db` may give instead of a SQLite file: how it is told
// from a path, and how it is shown (its password masked or left out).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zoral::app {

// Whether `db` is a PostgreSQL connection string rather than a file path: it starts with
// "postgresql://" or "postgres://", or with "keyword=" for a libpq connection keyword.
bool IsPostgresConnection(std::string_view db);

// The connection keywords of libpq: those of PQconndefaults() of the libpq the command is built
// against (a test holds them equal). Known without loading the library, so that telling a file
// from a connection string (every argument of the command is looked at for a password) maps
// nothing; only a connection string loads it.
std::span<const std::string_view> ConnectionKeywords();

// Where the connection string holds its password, as [begin, end) offsets: the URI's user
// part, a query parameter whose name is password once its percent-encoding is undone, or a
// password= keyword (its value with any quotes).
std::vector<std::pair<std::size_t, std::size_t>> PasswordSpans(std::string_view conninfo);

// The connection string as shown: each password span replaced by "***"; when libpq would still
// read a password from that, the string rebuilt from libpq's reading with the password "***".
std::string MaskConnection(std::string_view conninfo);

// The password of a connection string as libpq reads it and as it is written there (each
// form that a text quoting the string could show); empty when it holds none.
std::vector<std::string> PasswordsOf(const std::string& conninfo);

// Overwrites, in place, the password a connection string `value` holds with '*' (all of the
// string when libpq would still read a password from what is left). For the process's own
// arguments, which other users can read (ps) while it runs. Returns whether there was one.
bool BlankPassword(char* value);

// The connection string without its password (which libpq then takes from PGPASSWORD or the
// password file), for a command printed to be run again.
std::string WithoutPassword(std::string_view conninfo);

}  // namespace zoral::app
