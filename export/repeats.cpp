#include "export/repeats.h"

#include <cmath>
#include <set>
#include <string_view>

#include "export/number.h"

namespace hwtemp_export {

using std::chrono::steady_clock;

std::string RepeatLimiter::Count(Kept* k, steady_clock::time_point now) {
  std::string text = " (again " + std::to_string(k->unsaid) + (k->unsaid == 1 ? " time" : " times");
  text += " in ";
  AppendNumber(&text, std::round(std::chrono::duration<double>(now - k->said).count()));
  text += " s)";
  k->unsaid = 0;
  k->said = now;
  return text;
}

std::vector<std::string> RepeatLimiter::Pass(steady_clock::time_point now,
                                             const std::vector<Problem>& problems) {
  std::vector<std::string> lines;
  const std::lock_guard lock(mu_);
  std::set<std::string_view> seen;
  for (const Problem& p : problems) {
    if (!seen.insert(p.key).second) continue;
    const auto [at, added] = kept_.try_emplace(p.key);
    Kept& k = at->second;
    const bool back = !added && !k.failing;
    k.text = p.text;
    k.failing = true;
    // New, or back after its clearing was said long enough ago: a start.
    if (added || (back && !k.told_failing && k.unsaid == 0 && now - k.said >= every_)) {
      k.said = now;
      k.told_failing = true;
      lines.push_back(p.text);
      continue;
    }
    ++k.unsaid;
    if (now - k.said >= every_) {
      k.told_failing = true;
      lines.push_back(p.text + Count(&k, now));
    }
  }
  for (auto it = kept_.begin(); it != kept_.end();) {
    Kept& k = it->second;
    if (!seen.contains(it->first)) {
      const bool due = now - k.said >= every_;
      if (k.failing && k.told_failing) {
        // It clears: said at once, with what went unsaid.
        lines.push_back("cleared: " + k.text + (k.unsaid > 0 ? Count(&k, now) : ""));
        k.said = now;
        k.told_failing = false;
      } else if (due && k.unsaid > 0) {
        // It came back and cleared again between two lines: its count.
        lines.push_back("cleared: " + k.text + Count(&k, now));
      } else if (due) {
        it = kept_.erase(it);  // quiet for long enough: forgotten
        continue;
      }
      k.failing = false;
    }
    ++it;
  }
  return lines;
}

}  // namespace hwtemp_export
