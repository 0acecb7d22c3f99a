/*
 * Writes a one-time warning to the plugin log when an operation's work was cut to a bound. Bits in
 * the plugin's render state record each report kind already logged, so repeated cuts in later
 * samples or blocks log nothing.
 */
#include "engine/work_bound.h"

#include "core/log.h"
#include "core/plugin.h"
#include "engine/operation_context.h"

namespace velostrin {

void reportWorkBound(OperationContext& c, const char* what, WorkBoundReport report) {
  Plugin& p = *c.plugin;
  // Each kind has its own bit, so a grain-budget report still logs after a work-cut report has
  // been logged.
  if (p.render.workBoundReported & report) return;
  p.render.workBoundReported |= report;
  const char* where = c.isPost ? "POST section" : "voice";
  const int index = c.isPost ? 0 : c.voiceIndex;
  if (report == kGrainBudgetReport) {
    logFormat(p.log,
              "WARNING: the grain searches of %s of the %s %d need more time than its blocks have; they now "
              "try fewer, evenly spread offsets (reported once per load).\r\n",
              what, where, index);
    return;
  }
  logFormat(
      p.log,
      "WARNING: %s of the %s %d asks for more work per sample than the audio thread has; its work is cut "
      "to a bound (reported once per load).\r\n",
      what, where, index);
}

}  // namespace velostrin
