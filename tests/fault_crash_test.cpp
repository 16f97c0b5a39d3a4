// `zoral run` killed with SIGKILL at many points of a synthetic period: just before each write,
// sync, lock, truncation and open of the database's files, before reads spread over the whole
// run (reading and computing), at evenly spaced moments of a run of the built command
// (reading, computing, posting, committing), and at the run's own named kill points. Whenever it dies, the database passes its
// integrity check and holds the earlier posting or the new one, whole, with the loan fields
// (F_Ult_Dscto, F_Ult_Int, Per_I) that go with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "fault_run.h"

namespace {

using faultrun::Outcome;
using faultrun::Scenario;
using faultvfs::Op;
namespace fs = std::filesystem;
using Holds = Scenario::Holds;

struct Tally {
  long points = 0, earlier = 0, posted = 0;
};

// Kills the run just before the k-th operation of each kind, for every k (at most `most` of
// them per kind, evenly spread).
Tally KillAtEveryOperation(const Scenario& s, const std::vector<Op>& ops, long most) {
  Tally t;
  for (Op op : ops) {
    const long n = s.count(op);
    const long step = n > most ? (n + most - 1) / most : 1;
    for (long k = 1; k <= n; k += step) {
      faultvfs::Plan plan;
      plan.op = op;
      plan.k = k;
      plan.action = faultvfs::Action::Kill;
      const std::string label = std::string("killed before ") + faultvfs::Name(op) + " " +
                                std::to_string(k) + " of " + std::to_string(n);
      const fs::path db = s.Copy();
      Outcome o = s.Run(plan, db);
      EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
      const Holds h = s.Which(db);
      EXPECT_NE(h, Holds::Neither) << label << ": the database holds a half-written posting";
      if (o.signal != SIGKILL) {
        // Threads share out the reads differently each time: a run may do fewer than k.
        EXPECT_EQ(o.code, 0) << label << "\n" << o.err;
        EXPECT_EQ(h, Holds::Posted) << label << ": the run ended well";
      }
      ++t.points;
      t.earlier += h == Holds::Earlier;
      t.posted += h == Holds::Posted;
    }
  }
  return t;
}

const std::vector<Op> kOps = {Op::Open, Op::Read,    Op::Write,  Op::Truncate,
                              Op::Sync, Op::Lock, Op::ShmLock, Op::ShmMap};

void Report(const char* what, const Tally& t) {
  std::printf("%s: %ld kill points; %ld left the earlier posting, %ld the new one\n", what,
              t.points, t.earlier, t.posted);
}

TEST(CrashSafety, KilledBeforeEachOperationOnTheDatabase) {
  for (const char* jobs : {"1", "3"}) {
    Scenario s(std::string("ops-") + jobs, 300, {"--jobs", jobs});
    const Tally t = KillAtEveryOperation(s, kOps, 60);
    Report((std::string("--jobs ") + jobs).c_str(), t);
    EXPECT_GT(t.earlier, 0);
    EXPECT_GT(t.posted, 0);  // some kills come after the commit
  }
}

// Starts the built command with `args` (and `env`, "NAME=value", added to the environment);
// returns its process id.
pid_t Spawn(const std::vector<std::string>& args, const std::string& env = "") {
  std::vector<std::string> extra;
  if (!env.empty()) extra.push_back(env);
  return zoral_test::SpawnZoralTo(args, "/dev/null", "/dev/null", extra);
}

TEST(CrashSafety, CommandKilledAtEvenlySpacedMoments) {
  using Clock = std::chrono::steady_clock;
  for (const char* jobs : {"1", "4"}) {
    Scenario s(std::string("timed-") + jobs, 2500, {"--jobs", jobs});
    // How long a whole run takes.
    const fs::path db = s.Copy();
    const auto start = Clock::now();
    pid_t pid = Spawn(s.Args(db));
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const auto whole = Clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(s.Which(db), Holds::Posted);

    Tally t;
    constexpr int kPoints = 40;
    for (int i = 0; i < kPoints; ++i) {
      const auto delay = whole * (i + 1) / kPoints;  // the last ones come at the very end
      const fs::path run = s.Copy();
      pid = Spawn(s.Args(run));
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(delay);
      kill(pid, SIGKILL);
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      const std::string label =
          "killed after " +
          std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
          " us";
      EXPECT_EQ(faultrun::IntegrityCheck(run), "ok") << label;
      const Holds h = s.Which(run);
      EXPECT_NE(h, Holds::Neither) << label << ": the database holds a half-written posting";
      if (WIFEXITED(status)) {
        EXPECT_EQ(h, Holds::Posted) << label << ": the run ended well";
      }
      ++t.points;
      t.earlier += h == Holds::Earlier;
      t.posted += h == Holds::Posted;
    }
    Report((std::string("the command, --jobs ") + jobs).c_str(), t);
    // How many kills come before the commit depends on the machine's load; some do.
    EXPECT_GT(t.earlier, 0);
  }
}

// The run's own kill points (ZORAL_KILL_AT): after the period and the configuration are read,
// in the first loan's computation, after the first loan is posted, and just before the
// commit. Each leaves the earlier posting.
TEST(CrashSafety, CommandKilledAtItsNamedPoints) {
  for (const char* jobs : {"1", "4"}) {
    Scenario s(std::string("named-") + jobs, 500, {"--jobs", jobs});
    for (const char* point : {"reading", "computing", "posting", "commit"}) {
      const std::string label = std::string("killed at ") + point + ", --jobs " + jobs;
      const fs::path db = s.Copy();
      pid_t pid = Spawn(s.Args(db), std::string("ZORAL_KILL_AT=") + point);
      ASSERT_GT(pid, 0);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label;
      EXPECT_EQ(faultrun::IntegrityCheck(db), "ok") << label;
      EXPECT_EQ(s.Which(db), Holds::Earlier) << label;
    }
  }
}

}  // namespace
