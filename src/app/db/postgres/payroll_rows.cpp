// The rows of a payroll database being written on PostgreSQL: COPY text rows.
#include <memory>
#include <string>

#include "app/db/postgres/copy_text.h"
#include "app/db/postgres/payroll_pg.h"

namespace zoral::app {
namespace {

// One table's rows as COPY text: tab-separated, "\N" for NULL, each ending in a newline.
class CopyRows final : public TableRows {
 public:
  CopyRows(PgLoader& loader, std::string_view columns) : pg_(loader), columns_(columns) {}

  void Text(std::string_view v) override {
    Separate();
    pg::CopyText(rows_, v);
  }
  void Null() override {
    Separate();
    rows_ += "\\N";
  }
  void Real(double v) override {
    Separate();
    pg::CopyDouble(rows_, v);
  }
  void Whole(std::int64_t v) override {
    Separate();
    rows_ += std::to_string(v);
  }
  void Row() override {
    col_ = 0;
    rows_ += '\n';
    if (rows_.size() >= (4u << 20)) Flush();
  }
  void Flush() override {
    if (rows_.empty()) return;
    pg_.Copy(columns_, rows_);
    rows_.clear();
  }

 private:
  void Separate() {
    if (col_++ > 0) rows_ += '\t';
  }

  PgLoader& pg_;
  std::string columns_;
  int col_ = 0;
  std::string rows_;
};

class CopyPayroll final : public PayrollRows {
 public:
  explicit CopyPayroll(PgLoader& loader) : loader_(loader) {}
  std::unique_ptr<TableRows> Table(std::string_view columns) override {
    return std::make_unique<CopyRows>(loader_, columns);
  }

 private:
  PgLoader& loader_;
};

}  // namespace

void WritePgPayrollRows(const std::string& conninfo, bool force,
                        const std::function<void(PayrollRows&)>& fill) {
  WritePgPayroll(conninfo, force, [&](PgLoader& loader) {
    CopyPayroll rows(loader);
    fill(rows);
  });
}

}  // namespace zoral::app
