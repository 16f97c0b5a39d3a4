// Reading a traced run's recorded events into what it reported at each point.
#include "app/explain/run_seen.h"

namespace zoral::app::explain {

Seen ReadRun(const casefile::CaseResult& run) {
  Seen s;
  std::optional<double> balance;
  std::optional<At> last;
  for (const casefile::RunEvent& ev : run.events) {
    switch (ev.kind) {
      case casefile::RunEvent::Kind::Fetch:
        s.rows.push_back(ev.row);
        break;
      case casefile::RunEvent::Kind::Call: {
        Call call{ev.call[0].get<std::string>(), ev.call, ev.result};
        // A later O_SLDMSP result replaces the earlier one, and each point copies the value
        // current when it is reached. Points before the first such call hold no balance.
        if (call.name == "O_SLDMSP") balance = call.result.get<double>();
        // Only calls made after Start and before DueDates are kept, so the position of a call
        // among the events decides whether it counts.
        if (call.name == "O_FCHCOMERCIAL" && s[RunPoint::Start] && !s[RunPoint::DueDates]) {
          s.commercial.push_back(call);
        }
        break;
      }
      case casefile::RunEvent::Kind::Point: {
        At at{ev.values, ev.MSP, balance};
        // `last` is still the previous point here because it is updated further down; moving that
        // update up would record Pending itself.
        if (ev.point == RunPoint::Pending && !s.before_capital) s.before_capital = last;
        if (ev.point == RunPoint::CapitalEntry) s.entry_steps.push_back("capital");
        if (ev.point == RunPoint::InterestEntry) s.entry_steps.push_back("interest");
        if (ev.point == RunPoint::AdditionalEntry) s.entry_steps.push_back("additional");
        last = at;
        // emplace keeps the first visit to a point and ignores repeats.
        s.points.emplace(ev.point, std::move(at));
        break;
      }
      case casefile::RunEvent::Kind::Trace:
        break;
    }
  }
  return s;
}

}  // namespace zoral::app::explain
