// Layer trigger directives: when a layer's voices start, stop and choke.
#pragma once

#include <string>

#include "compiler/directive_support.h"

namespace velostrin {

class Plugin;

// SAMPLEOFF
int sampleOffsetDirective(Plugin& plugin, DirectiveLine& line);
// ONNOTEON
int onNoteOnDirective(Plugin& plugin, DirectiveLine& line);
// ONFIRST
int onFirstDirective(Plugin& plugin, DirectiveLine& line);
// ONLEGATO
int onLegatoDirective(Plugin& plugin, DirectiveLine& line);
// ONRROBIN
int onRoundRobinDirective(Plugin& plugin, DirectiveLine& line);
// ONCHANNEL
int onChannelDirective(Plugin& plugin, DirectiveLine& line);
// ONPRESET
int onPresetDirective(Plugin& plugin, DirectiveLine& line);
// DRUMCHANNEL
int drumChannelDirective(Plugin& plugin, DirectiveLine& line);
// ONMCCT
int onMccTriggerDirective(Plugin& plugin, DirectiveLine& line);
// OFFGROUP
int offGroupDirective(Plugin& plugin, DirectiveLine& line);
// OFFMCCT
int offMccTriggerDirective(Plugin& plugin, DirectiveLine& line);
// XFADE
int crossfadeDirective(Plugin& plugin, DirectiveLine& line);
// GROUP
int groupDirective(Plugin& plugin, DirectiveLine& line);
// CHOKE
int chokeDirective(Plugin& plugin, DirectiveLine& line);

// ---- Parameter reading shared by the layer directives (trigger, pitch, gain
// and voice settings). ----

// The parameters of a directive line as the driver tokenised it in statement
// mode ("KEYWORD a ) ; ( b ) ; ( c "): the text after the keyword and its
// blank, split at the separators, each without the parentheses and blanks
// the tokeniser put around it.
class LayerDirectiveParameters {
 public:
  LayerDirectiveParameters(const DirectiveLine& line, const char* keyword);

  // The first character after the keyword and its blank ('\0' for none).
  char first() const { return first_; }
  // Parameter i from 0, or "" when the line has fewer.
  const char* at(int i) const;

 private:
  static constexpr int kMaxParameters = 8;
  std::string parameters_[kMaxParameters];
  int count_ = 0;
  char first_ = '\0';
};

// True when the character after a directive's keyword passes the shape test:
// an empty parameter list, or a first character among `allowed`.
bool startsWithOneOf(char first, const char* allowed);

}  // namespace velostrin
