// Directives that set engine-wide values: DEBUG, SMOOTH, MAXDLY, QUALITY,
// CURVE, SILTH, POSTCH and OVNAN. Each is a DirectiveHandler: it checks the
// line, stores the values, logs, and returns the number of errors to count.
#pragma once

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// DEBUG level [, log size [, border]]: the log level 0..999 and the log
// window's size (20..80 percent of the screen, above 80 pixels) and border.
int debugDirective(Plugin& plugin, DirectiveLine& line);
// SMOOTH frequency | SMOOTH $m: controller smoothing in Hz, or following VAR
// MCC m (600..727). COMMON only.
int smoothDirective(Plugin& plugin, DirectiveLine& line);
// MAXDLY seconds: the longest delay the delay lines hold. COMMON only.
int maxDelayDirective(Plugin& plugin, DirectiveLine& line);
// MAXSAMPLEMEM <megabytes>: the sample memory budget of the instance (all
// sample slots together); usually set in Settings.ini.
int maxSampleMemoryDirective(Plugin& plugin, DirectiveLine& line);
// QUALITY size [, zero crossings [, window [, parameter [, sub-steps
// [, filter taps [, oversampling [, cutoff mode]]]]]]]: rebuilds the
// interpolation kernel.
int qualityDirective(Plugin& plugin, DirectiveLine& line);
// CURVE index, x1, y1, x2, y2 [, ...]: user curve 0..255. COMMON only.
int curveDirective(Plugin& plugin, DirectiveLine& line);
// SILTH threshold: the block peak at or below which a voice ends. COMMON only.
int silenceThresholdDirective(Plugin& plugin, DirectiveLine& line);
// POSTCH channel: the MIDI channel of the POST section. COMMON only.
int postChannelDirective(Plugin& plugin, DirectiveLine& line);
// OVNAN threshold: the overflow and NaN watchdog (off below 1). COMMON only.
int overflowDirective(Plugin& plugin, DirectiveLine& line);

}  // namespace velostrin
