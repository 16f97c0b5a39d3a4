// The two database engines behind `zoral`, for tests that run the same cases on both: a
// SQLite file in a temporary directory, or a database of its own on the PostgreSQL cluster
// named by ZORAL_TEST_PG (scripts/test starts a throwaway one and sets it; without it the
// PostgreSQL cases skip). The runner of the built command is in command.h.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "command.h"

namespace zoral_test {

// An amount as the tests compare it: every digit that tells doubles apart.
inline std::string Num(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

enum class Engine { Sqlite, Postgres };

inline std::string EngineName(Engine e) { return e == Engine::Sqlite ? "Sqlite" : "Postgres"; }
// Test names show the engine by name.
inline void PrintTo(Engine e, std::ostream* os) { *os << EngineName(e); }

// The PostgreSQL cluster of the tests: a keyword connection string, or empty.
inline std::string TestCluster() {
  const char* pg = std::getenv("ZORAL_TEST_PG");
  return pg != nullptr ? std::string(pg) : std::string();
}

struct PgCloser {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgHandle = std::unique_ptr<PGconn, PgCloser>;

inline PgHandle PgConnect(const std::string& conninfo) {
  PgHandle c(PQconnectdb(conninfo.c_str()));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    throw std::runtime_error("cannot connect to " + conninfo + ": " + PQerrorMessage(c.get()));
  }
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  return c;
}

inline void PgExec(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  const std::string msg = PQresultErrorMessage(r);
  PQclear(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    throw std::runtime_error("PostgreSQL: " + msg + "\n" + sql);
  }
}

// A payroll database for one test: a SQLite file, or a database of its own on the cluster
// (dropped at the end). `name` is what `--db` takes.
class TestDb {
 public:
  TestDb(Engine engine, const TempDir& dir, const std::string& file = "payroll.db")
      : engine_(engine) {
    if (engine == Engine::Sqlite) {
      name_ = (dir / file).string();
      return;
    }
    static std::atomic<int> counter{0};
    database_ = "zoral_t_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    PgHandle admin = PgConnect(TestCluster());
    PgExec(admin.get(), "DROP DATABASE IF EXISTS " + database_);
    PgExec(admin.get(), "CREATE DATABASE " + database_);
    name_ = TestCluster() + " dbname=" + database_;
  }
  ~TestDb() {
    if (database_.empty()) return;
    try {
      PgHandle admin = PgConnect(TestCluster());
      PgExec(admin.get(), "DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    } catch (const std::exception&) {
    }
  }
  TestDb(const TestDb&) = delete;
  TestDb& operator=(const TestDb&) = delete;

  Engine engine() const { return engine_; }
  const std::string& string() const { return name_; }
  const std::string& database() const { return database_; }

  // A second database holding what this one holds now.
  std::unique_ptr<TestDb> Copy(const TempDir& dir, const std::string& file) const {
    auto copy = std::make_unique<TestDb>(engine_, dir, file);
    if (engine_ == Engine::Sqlite) {
      fs::copy_file(name_, copy->name_, fs::copy_options::overwrite_existing);
      return copy;
    }
    PgHandle admin = PgConnect(TestCluster());
    PgExec(admin.get(), "DROP DATABASE " + copy->database_);
    PgExec(admin.get(), "CREATE DATABASE " + copy->database_ + " TEMPLATE " + database_);
    return copy;
  }

  void Exec(const std::string& sql) const {
    if (engine_ == Engine::Postgres) {
      PgHandle c = PgConnect(name_);
      PgExec(c.get(), sql);
      return;
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(name_.c_str(), &raw), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(raw);
    ASSERT_EQ(rc, SQLITE_OK) << msg << "\n" << sql;
  }

  // The rows of a query, each as its columns joined by '|', NULL as "NULL", amounts by Num.
  std::vector<std::string> Rows(const std::string& sql) const {
    std::vector<std::string> rows;
    if (engine_ == Engine::Postgres) {
      PgHandle c = PgConnect(name_);
      PGresult* r = PQexec(c.get(), sql.c_str());
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
          std::string row;
          for (int col = 0; col < PQnfields(r); ++col) {
            if (col) row += '|';
            if (PQgetisnull(r, i, col)) {
              row += "NULL";
            } else if (PQftype(r, col) == 701 || PQftype(r, col) == 700) {
              row += Num(std::strtod(PQgetvalue(r, i, col), nullptr));
            } else {
              row += PQgetvalue(r, i, col);
            }
          }
          rows.push_back(row);
        }
      } else {
        ADD_FAILURE() << PQresultErrorMessage(r) << "\n" << sql;
      }
      PQclear(r);
      return rows;
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open(name_.c_str(), &raw) != SQLITE_OK) return rows;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &s, nullptr) == SQLITE_OK) {
      while (sqlite3_step(s) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
          if (c) row += '|';
          if (sqlite3_column_type(s, c) == SQLITE_FLOAT) {
            row += Num(sqlite3_column_double(s, c));
            continue;
          }
          const unsigned char* t = sqlite3_column_text(s, c);
          row += t ? reinterpret_cast<const char*>(t) : "NULL";
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return rows;
  }

  std::vector<std::string> Posted() const {
    return Rows("SELECT PERIODO, EMPLEADO, N_PRESTAMO, SEQ, Concepto, Valor FROM TAB_N"
                " ORDER BY PERIODO, N_PRESTAMO, SEQ");
  }
  std::vector<std::string> Loans() const { return Rows("SELECT * FROM MSP ORDER BY N_PRESTAMO"); }

 private:
  Engine engine_;
  std::string name_;
  std::string database_;
};

// Skips a PostgreSQL case when no cluster is at hand (scripts/test always starts one).
#define ZORAL_SKIP_WITHOUT_PG(engine)                                                   \
  do {                                                                                  \
    if ((engine) == ::zoral_test::Engine::Postgres && ::zoral_test::TestCluster().empty()) \
      GTEST_SKIP() << "ZORAL_TEST_PG is not set: no PostgreSQL cluster for the tests";  \
  } while (0)

// A test on each engine whose database holds the demo payroll, made anew for every test, with
// the command run in a scratch folder of its own.
class DemoPayrollTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ZORAL_SKIP_WITHOUT_PG(GetParam());
    db_ = std::make_unique<TestDb>(GetParam(), dir_);
    Result made = Zoral({"demo", db_->string(), "--force"}, dir_ / "demo");
    ASSERT_EQ(made.code, 0) << made.err;
  }
  Result Z(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    return Zoral(args, dir_ / "cmd", env);
  }
  TempDir dir_;
  std::unique_ptr<TestDb> db_;
};

inline const std::vector<::zoral_test::Engine> kEngines = {Engine::Sqlite, Engine::Postgres};

}  // namespace zoral_test
