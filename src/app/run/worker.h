// One worker of a run: its own buffers, binding, ledger connection, services and platform,
// and what it hands the writer for each loan.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/db/payroll_db.h"
#include "app/db/payroll_read.h"
#include "app/run/format.h"
#include "app/run/liquidation.h"
#include "app/run/loan_result.h"
#include "app/run/platform.h"
#include "case/runtime.h"
#include "app/user/interrupt.h"

namespace zoral::app::run {

// One worker: its own buffers, binding, ledger connection, services and platform.
class Worker {
 public:
  Worker(PayrollDatabase& db, Shared& shared)
      : shared_(shared),
        ledger_(db.OpenLedger(&buffers_.LIB)),
        source_(shared.config),
        services_(source_),
        platform_(shared) {
    host::Binding& b = buffers_.binding;
    b.GLO_TAB_N = &shared_.queue;
    b.RRU_FILE = &trace_;
    b.ACCESS_LIB = ledger_.get();
    b.services = &services_;
    b.platform = &platform_;
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  host::Binding* binding() { return &buffers_.binding; }

  void ReadLoans(const LoanSelection& selection, const std::string& first, const std::string& last,
                 std::vector<RawLoan>& out) {
    ledger_->ReadLoans(selection, first, last, out);
  }
  void ReadLoansAhead(const LoanSelection& selection, const std::string& first,
                      const std::string& last) {
    ledger_->ReadLoansAhead(selection, first, last);
  }

  // Runs one loan on the calling thread, which has this worker's binding bound.
  void Run(const LoanTask& task, LoanResult& out) {
    out.index = task.index;
    bool ok = ReadLoan(task.raw, shared_.config, input_, out.problems);
    out.employee = input_.MSP.EMPLEADO;
    out.loan = input_.MSP.N_PRESTAMO;
    if (shared_.stopping || interrupt::Requested()) {
      out.skipped = true;
      return;
    }
    ledger_->StartLoan(out.employee, out.loan, &task.raw.ledger);
    if (!ok || shared_.failing) {
      // Nothing will be posted: only check the loan's ledger rows.
      ledger_->ReadLoanRows(out.employee, out.loan, nullptr);
      Collect(out);
      return;
    }
    buffers_.MSP = input_.MSP;
    buffers_.CMP = *input_.CMP;
    buffers_.CPR = shared_.period.CPR;
    buffers_.TNM = shared_.period.TNM;
    buffers_.TAB_N.Concepto.clear();
    buffers_.TAB_N.Valor = 0;
    buffers_.TAB_N.EMPLEADO = out.employee;
    buffers_.TAB_N.N_PRESTAMO = out.loan;
    buffers_.TAB_N.Loan = task.index;
    source_.SetLoan(input_.MSP.N_PRESTAMO, &input_.balances);
    platform_.StartLoan(&out.loan, &out.notes);

    shared_.module.Call();
    if (task.index == 0) KillPoint("computing");

    out.entries = shared_.queue.Take(task.index);
    out.trace = trace_.Take();
    out.ended = platform_.ended();
    if (out.ended) {
      shared_.ended = true;
      shared_.stopping = true;
      return;
    }
    // Every loan's ledger rows are checked, also when the policy had no need to read them.
    if (!ledger_->Selected()) ledger_->ReadLoanRows(out.employee, out.loan, nullptr);
    Collect(out);
    const host::MSPRecord& after = buffers_.MSP;
    out.fields_filled = after.F_Ult_Dscto != input_.MSP.F_Ult_Dscto ||
                        after.F_Ult_Int != input_.MSP.F_Ult_Int || after.Per_I != input_.MSP.Per_I;
    if (out.fields_filled) out.msp = after;
    if (!shared_.options.quiet) out.printed = FormatEntries(shared_.options, shared_.period, out);
  }

 private:
  void Collect(LoanResult& out) {
    for (std::string& p : ledger_->TakeProblems()) out.problems.push_back(std::move(p));
    out.fault = ledger_->Fault();
  }

  Shared& shared_;
  casefile::ThreadBuffers buffers_;
  std::unique_ptr<LedgerConnection> ledger_;
  casefile::MemoryTrace trace_;
  PeriodSource source_;
  casefile::ReferenceServices services_;
  RunPlatform platform_;
  LoanInput input_;
};

}  // namespace zoral::app::run
