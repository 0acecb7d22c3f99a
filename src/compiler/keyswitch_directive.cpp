/*
 * Compiles one KEYSWITCH line of the COMMON section into keyswitch group g, the next free slot.
 * Parameters are read one at a time, and draftError rechecks the draft after each one, so the
 * first bad value stops the line with its own message. Only when the whole line passes are the
 * group's fields, its key bindings on the chosen channel and the key states written, the initial
 * value sent to the group's MCC, and keyswitchGroupCount raised. A failed line leaves the count as
 * it was, so the next KEYSWITCH reuses slot g and rewrites its option names.
 */
#include "compiler/keyswitch_directive.h"

#include <cstdio>
#include <string>

#include "core/float_conv.h"
#include "core/log.h"
#include "core/mcc_set.h"
#include "core/plugin.h"

namespace velostrin {

namespace {

// What the line gave so far; each field counts once its position was read.
struct KeyswitchDraft {
  int mode = 0, initial = 0, key1 = 0, key2 = 0, minimum = 0, maximum = 0, channel = 0;
  bool channelGiven = false;
  int namesRead = 0;
  std::string name;

  // A mode 0 group has one option per key and other modes one per min..max value: key1 60 and key2
  // 63 give 4 options.
  int optionCount() const { return mode == 0 ? key2 - key1 + 1 : maximum - minimum + 1; }
};

// The checks that apply once `position` parameters were read; the message of
// the first that fails, or null.
const char* draftError(const KeyswitchDraft& d, int position) {
  // Each check runs as soon as its fields are read, so the initial value is tested only once the
  // keys (mode 0, from position 5) or the range (from position 7) are known.
  if (position >= 2 && (d.mode < 0 || d.mode > 2)) return "KEYSWITCH. Type must be 0, 1 or 2";
  if (d.channelGiven && (d.channel < 0 || d.channel > 15))
    return "KEYSWITCH. Channel number must be betwee 0 and 15";
  const bool keysRead = position >= 5;
  const bool rangeRead = position >= 7;
  if (keysRead) {
    const bool key1Bad = d.key1 < 0 || d.key1 > 127;
    // Mode 1 uses only key1, so key2 is not range-checked there.
    const bool key2Bad = d.mode != 1 && (d.key2 < 0 || d.key2 > 127);
    if (key1Bad || key2Bad) return "KEYSWITCH. Key1 and Key2 must be between 0 and 127";
  }
  if (d.mode == 0 && keysRead) {
    if (d.key2 < d.key1) return "KEYSWITCH. Key2 should be greater than Key1";
    // A span of 1..31 keeps the option count at 2..32; key1 60 with key2 60 would give 1 option
    // and is refused.
    if (d.key2 - d.key1 > 31 || d.key1 == d.key2) return "KEYSWITCH. Option number MUST be between 2 and 32";
  }
  if (d.mode != 0 && rangeRead) {
    if (d.maximum < d.minimum) return "KEYSWITCH. Max should be greater than Min";
    // The difference in 64 bits: extreme numbers must not wrap into range.
    const long long span = static_cast<long long>(d.maximum) - d.minimum;
    if (span > 31 || span == 0) return "KEYSWITCH. Option number MUST be between 2 and 32";
  }
  if (d.mode == 0 && keysRead && (d.initial < d.key1 || d.initial > d.key2))
    return "KEYSWITCH. Initial value must be between Key1 and Key2";
  if (d.mode != 0 && rangeRead && (d.initial < d.minimum || d.initial > d.maximum))
    return "KEYSWITCH. Initial value must be between Min and Max";
  return nullptr;
}

// Logs, at DEBUG 2, the keys this group binds that another group binds on
// another channel: key states are one per key for all channels, so such
// groups move each other's selection.
void reportSharedKeys(Plugin& p, int group, int channel, int firstKey, int lastKey) {
  const MccSpace& s = p.mcc;
  for (int c = 0; c < kMidiChannels; ++c) {
    // This group's own channel is skipped because its entries for these keys were just set to g.
    if (c == channel) continue;
    for (int key = firstKey; key <= lastKey; ++key) {
      const int other = s.keyswitchKeyTable[c][key];
      if (other < 0 || other == group) continue;
      logFormat(p.log,
                "KEYSWITCH %s shares key #%d with KEYSWITCH %s on channel #%d: key states are shared by all "
                "channels\r\n",
                s.keyswitchName[group], key, s.keyswitchName[other], c);
    }
  }
}

}  // namespace

int keyswitchDirective(Plugin& p, DirectiveLine& line) {
  if (!inCommonSection(p)) return directiveError(p, line, "KEYSWITCH only in COMMON section");
  MccSpace& s = p.mcc;
  if (s.keyswitchGroupCount >= kKeyswitchGroups || s.keyswitchGroupCount < 0) {
    appendLog(p.log, "ERROR: maximum number of 8 KEYSWITCHES exceeded\r\n");
    return 1;
  }
  const DirectiveForm form(line.rawLine);
  if (form.words != 1 && form.words >= 0) return directiveError(p, line, "invalid KEYSWITCH syntax");
  // Six separators mean seven parameters: name, mode, initial, key1, key2, min and max.
  if (form.separators < 6) return directiveError(p, line, "KEYSWITCH. At least 7 parameters needed");

  const int g = s.keyswitchGroupCount;
  char(&options)[kKeyswitchOptions][kKeyswitchNameSize] = s.keyswitchOptionNames[g];
  // Options that the line leaves unnamed keep these default names.
  for (int i = 0; i < kKeyswitchOptions; ++i)
    std::snprintf(options[i], kKeyswitchNameSize, "Option #%d", i + 1);

  KeyswitchDraft d;
  DirectiveParameterReader reader(form.parameters());
  for (int position = 1; !reader.atEnd(); ++position) {
    // This is checked before reading, so the line is refused at the first name beyond the option
    // count. With 4 options, names may stand at positions 8..11, or at 9..12 after a channel.
    if (position > 7 && d.namesRead >= d.optionCount())
      return directiveErrorFormat(p, line, "KEYSWITCH. Option name strings exceed options number");
    const DirectiveParameter parameter = reader.read();
    if (!parameter.isText) {
      if (position == 1 || position > 8)
        return directiveErrorFormat(p, line, "KEYSWITCH. Parameter %d MUST be string", position);
      if (!parameter.validNumber)
        return directiveErrorFormat(p, line, "KEYSWITCH. Parameter %d MUST be valid numeric constant",
                                    position);
      // Numbers beyond the int range (and NaN) become INT32_MIN, which every
      // range check refuses.
      const int v = truncToInt(parameter.number);
      // The array is indexed by position: 2 mode, 3 initial, 4 key1, 5 key2, 6 min, 7 max, 8
      // channel. Positions 1 and above 8 were refused just above, so no null entry is written
      // through.
      int* const fields[] = {nullptr, nullptr,    &d.mode,    &d.initial, &d.key1,
                             &d.key2, &d.minimum, &d.maximum, &d.channel};
      *fields[position] = v;
      if (position == 8) d.channelGiven = true;
    } else {
      if (position >= 2 && position <= 7)
        return directiveErrorFormat(p, line, "KEYSWITCH. Parameter %d MUST be numeric constant", position);
      if (parameter.text.empty() || parameter.text.size() > static_cast<size_t>(kKeyswitchNameSize - 1))
        return directiveErrorFormat(
            p, line, "KEYSWITCH. Parameter %d MUST be a string of length between 1 and 31 characters",
            position);
      if (position == 1) {
        d.name = parameter.text;
      } else {
        // A text at position 8 is option 1 when no channel was given; after a channel the names
        // start at position 9.
        const int option = position - 7 - (d.channelGiven ? 1 : 0);  // 1-based
        if (option >= 1 && option <= kKeyswitchOptions)
          std::snprintf(options[option - 1], kKeyswitchNameSize, "%s", parameter.text.c_str());
        ++d.namesRead;
      }
    }
    if (const char* message = draftError(d, position)) return directiveErrorFormat(p, line, "%s", message);
  }

  s.keyswitchMode[g] = d.mode;
  s.keyswitchFirstKey[g] = d.key1;
  s.keyswitchLastKey[g] = d.key2;
  s.keyswitchBase[g] = d.minimum;
  s.keyswitchMaximum[g] = d.maximum;
  std::snprintf(s.keyswitchName[g], kKeyswitchNameSize, "%s", d.name.c_str());

  // A line without a channel binds on channel 0, the draft's default.
  const int channel = d.channel;
  int firstBound = d.key1, lastBound = d.key2;
  if (d.mode == 0) {
    // Mode 0 binds one key per option; all of them start off except the initial key, which the
    // checks kept within key1..key2.
    for (int k = d.key1; k <= d.key2; ++k) {
      s.keyswitchKeyTable[channel][k] = g;
      s.keyStates[k] = 0;
    }
    s.keyStates[d.initial] = 1;
  } else {
    // Modes 1 and 2 keep the current value in the bound keys' states, starting at the initial
    // value.
    s.keyswitchKeyTable[channel][d.key1] = g;
    s.keyStates[d.key1] = d.initial;
    if (d.mode == 2) {
      s.keyswitchKeyTable[channel][d.key2] = g;
      s.keyStates[d.key2] = d.initial;
    } else {
      // Mode 1 binds key1 only, so the shared-key report covers only that key.
      lastBound = d.key1;
    }
  }

  // This is a zero-based option index: mode 1 with min 3 and initial 5 selects options[2].
  const int option = d.mode == 0 ? d.initial - d.key1 : d.initial - d.minimum;
  if (p.log.debugLevel >= 2) {
    logFormat(p.log, "KEYSWITCH %s (%d) succesfully created\r\n", s.keyswitchName[g], g + 1);
    if (d.mode == 0)
      logFormat(p.log, "Use Keys from #%d to #%d, channel #%d to change the current KEYSWITCH value\r\n",
                d.key1, d.key2, channel);
    else if (d.mode == 1)
      logFormat(p.log, "Use Key #%d, channel #%d to cycle between the KEYSWITCH values\r\n", d.key1, channel);
    else
      logFormat(p.log,
                "Use Key #%d, channel #%d to select next KEYSWITCH option and key #%d to select the previous "
                "KEYSWITCH option\r\n",
                d.key2, channel, d.key1);
    logFormat(p.log, "OPTION %s (%d) selected\r\n", options[option], option);
    if (d.mode != 2) {
      reportSharedKeys(p, g, channel, firstBound, lastBound);
    } else {
      // Mode 2 binds only its two ends, not the keys between them.
      reportSharedKeys(p, g, channel, d.key1, d.key1);
      reportSharedKeys(p, g, channel, d.key2, d.key2);
    }
  }

  // The group's MCC starts at the initial value, which is a key number in mode 0 and a min..max
  // value otherwise.
  mccSet(p, kMccKeyswitchGroup + g, 0, static_cast<float>(d.initial), p.samplepos.load(), kReasonLoad);
  // The count is raised only now, after every write for slot g.
  s.keyswitchGroupCount = g + 1;
  p.ui.rebuildRequest = 1;
  return 0;
}

}  // namespace velostrin
