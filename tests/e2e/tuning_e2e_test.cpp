// Tunings through the loader and the voice's pitch: the default temperaments,
// a Scala scale with a keyboard map, a .tun file and a folder of tuning files
// in the data folder, each measured on a sounding voice.
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/default_settings.h"
#include "core/mcc_set.h"
#include "engine/render_fixture.h"
#include "midi/note_on.h"

namespace velostrin::test {
namespace {

// The TEMPERAMENT lines of the default Settings.ini.
std::string defaultTemperamentLines() {
  std::istringstream in(defaultSettingsText(800, 180, ""));
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("TEMPERAMENT", 0) == 0) out += line + "\n";
  return out;
}

class TuningEndToEnd : public RenderFixture {
 protected:
  std::filesystem::path dataFolder() { return plugin().names.dataFolder; }

  // Loads an instrument after a Settings.ini holding the default
  // temperaments; the instrument reads the secondary temperament from VAR 5
  // with a blend weight of 0, so that KEYF is the pitch that temperament gives.
  void loadWithDefaults(const std::string& settingsExtra = "") {
    make();
    writeFile(dataFolder() / "Settings.ini", defaultTemperamentLines() + settingsExtra);
    load("TEMPERAMENTBLEND 161, 1, 5\r\nLAYER\r\nOUT = KEYF * 0.01\r\n");
  }

  // The pitch (MIDI note units) of `key` under temperament `index`.
  float pitchOf(int index, int key) {
    Plugin& p = plugin();
    mccSet(p, 605, 0, static_cast<float>(index), p.samplepos, kReasonHostParameter);
    mccSet(p, 161, 0, 0.0f, p.samplepos, kReasonMidiInput);
    const int v = play(key);
    const float pitch = render()[0][5] * 100.0f;
    voice(v).frequencyAndState = 0.0f;
    render();
    return pitch;
  }

  int indexOf(const std::string& name) {
    const TemperamentTable& t = plugin().temperaments;
    for (int i = 0; i < t.count; ++i)
      if (name == t.records[i].name) return i;
    return -1;
  }
};

TEST_F(TuningEndToEnd, TheDefaultTemperamentsCompileAndFollowTheBuiltInOnes) {
  loadWithDefaults();
  const char* const names[] = {
      "Host Temperament",   "Equal Temperament", "Just Intonation", "Meantone 1/4",      "Meantone 1/3",
      "Meantone 1/5",       "Meantone 1/6",      "Pythagorean",     "Lehman-Bach",       "Kellner-Bach",
      "Billeter-Bach",      "Young I",           "Young II",        "Kirnberger I",      "Kirnberger II",
      "Kirnberger III",     "Tartini-Vallotti",  "Vallotti modern", "Vallotti original", "Vallotti-Barca",
      "Vallotti-Jorgensen", "Werckmeister I",    "Werckmeister II", "Werckmeister III",  "Werckmeister IV",
      "Werckmeister V",     "Werckmeister VI",
  };
  const TemperamentTable& t = plugin().temperaments;
  ASSERT_EQ(t.count, 27);  // the Temperaments folder is empty
  for (int i = 0; i < 27; ++i) {
    EXPECT_EQ(std::string(t.records[i].name), names[i]) << i;
    EXPECT_EQ(t.records[i].middleKey, 60) << i;
    EXPECT_EQ(t.records[i].useKeyTable, 0) << i;
  }
  EXPECT_NEAR(t.records[2].cents[1], 11.7f, 1e-4f);

  load("TEMPERAMENT \"Pythagorean\"\r\nLAYER\r\nOUT = 1\r\n");
  EXPECT_EQ(plugin().temperaments.current, 7);
}

TEST_F(TuningEndToEnd, PythagoreanRaisesEByTheTablesCents) {
  loadWithDefaults();
  const int pythagorean = indexOf("Pythagorean");
  ASSERT_EQ(pythagorean, 7);
  struct Case {
    int key;
    float cents;  // Pythagorean minus equal temperament
  };
  const Case cases[] = {{64, 8.0f}, {52, 8.0f}, {61, 14.0f}, {67, 2.0f}, {60, 0.0f}, {71, 10.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_NEAR(pitchOf(1, c.key), static_cast<float>(c.key), 1e-4f);
    EXPECT_NEAR((pitchOf(pythagorean, c.key) - static_cast<float>(c.key)) * 100.0f, c.cents, 1e-2f);
  }
}

TEST_F(TuningEndToEnd, NoteOnSoundsTheSelectedTemperament) {
  make();
  writeFile(dataFolder() / "Settings.ini", defaultTemperamentLines());
  struct Case {
    const char* selection;
    int key;
    float cents;  // above equal temperament
  };
  const Case cases[] = {
      {"Equal Temperament", 64, 0.0f}, {"Pythagorean", 64, 8.0f},       {"Pythagorean", 61, 14.0f},
      {"Pythagorean", 40, 8.0f},       {"Just Intonation", 64, -13.7f}, {"Meantone 1/4", 69, -10.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.selection << ", key " << c.key);
    load(std::string("TEMPERAMENT \"") + c.selection + "\"\r\nLAYER\r\nOUT = FREQ * 0.001\r\n");
    noteOn(plugin(), c.key, 127, 0, 0, 0, plugin().samplepos.load(), kNoTime, 1);
    const float frequency = render()[0][5] * 1000.0f;
    const float expected =
        440.0f * std::pow(2.0f, (static_cast<float>(c.key) + c.cents / 100.0f - 69.0f) / 12.0f);
    EXPECT_NEAR(1200.0f * std::log2(frequency / expected), 0.0f, 0.01f);
  }
}

TEST_F(TuningEndToEnd, TuningFilesOfTheTemperamentsFolderTuneTheirKeys) {
  make();
  const std::filesystem::path folder = dataFolder() / "Temperaments";
  std::filesystem::create_directories(folder / "sub");
  // A just scale and a keyboard map putting key 69 (its degree 9, 5/3) at 440 Hz.
  writeFile(
      folder / "a.SCL",
      "! just.scl\r\nFive-limit just intonation\r\n 12\r\n!\r\n 16/15\r\n 9/8\r\n 6/5\r\n 5/4\r\n 4/3\r\n"
      " 45/32\r\n 3/2\r\n 8/5\r\n 5/3\r\n 9/5\r\n 15/8\r\n 2/1\r\n");
  writeFile(
      folder / "c.kbm",
      "! map\r\n12\r\n0\r\n127\r\n60\r\n69\r\n440.0\r\n12\r\n0\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n"
      "9\r\n10\r\nx\r\n");
  // An exact tuning: equal temperament with a just major third.
  std::string notes;
  for (int n = 0; n <= 12; ++n)
    notes += "note " + std::to_string(n) + " = " + (n == 4 ? std::string("386.3") : std::to_string(n * 100)) +
             "\n";
  writeFile(folder / "b.tun", "[Exact Tuning]\nbasefreq = 8.1758\n" + notes);
  writeFile(folder / "0bad.scl", "too short\n3\n2/1\n");  // its error does not stop the scan
  writeFile(folder / "notes.txt", "skipped\n");
  writeFile(folder / "sub" / "inner.scl", "never read\n1\n2/1\n");

  writeFile(dataFolder() / "Settings.ini",
            defaultTemperamentLines() + "TEMPERAMENT \"Temperaments/a.SCL\", \"Temperaments/c.kbm\"\n");
  const std::filesystem::path instrumentPath = home_.path() / "instruments" / "tuned.txt";
  std::filesystem::create_directories(instrumentPath.parent_path());
  writeFile(instrumentPath, "TEMPERAMENTBLEND 161, 1, 5\r\nLAYER\r\nOUT = KEYF * 0.01\r\n");
  dispatch(vst::effSetSampleRate, 0, 0, nullptr, kRate);
  dispatch(vst::effSetBlockSize, 0, kBlock);
  loadInstrument(plugin(), instrumentPath.string().c_str(), 1);
  dispatch(vst::effMainsChanged, 0, 0);
  dispatch(vst::effMainsChanged, 0, 1);
  hostOutputs_.assign(static_cast<size_t>(effect_->numOutputs), std::vector<float>());
  hostInputs_.assign(static_cast<size_t>(effect_->numInputs), std::vector<float>());

  // The folder gave a.SCL and b.tun in name order; 0bad.scl its own error.
  const std::string text = log();
  EXPECT_NE(
      text.find("ERROR: TEMPERAMENT. Too few scales in the scale file\r\nTEMPERAMENT \"Temperaments\"\r\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("ERROR: TEMPERAMENT. First path"), std::string::npos) << text;
  // The footer counts that error of Settings.ini.
  EXPECT_EQ(plugin().compiler.errorCount, 1) << text;
  const TemperamentTable& t = plugin().temperaments;
  ASSERT_EQ(t.count, 30);
  EXPECT_EQ(std::string(t.records[27].name), "a.SCL");
  EXPECT_EQ(std::string(t.records[28].name), "b.tun");
  EXPECT_EQ(std::string(t.records[29].name), "a.SCL");  // with the keyboard map

  const auto justPitch = [](double ratioOverA) {
    return static_cast<float>(69.0 + 12.0 * std::log2(ratioOverA));
  };
  struct Case {
    const char* name;
    int temperament;
    int key;
    float pitch;
  };
  const Case cases[] = {
      {"scale, key 69 at its reference", 29, 69, 69.0f},
      {"scale, the major third over C", 29, 64, justPitch((5.0 / 4.0) / (5.0 / 3.0))},
      {"scale, the fifth below", 29, 55, justPitch((3.0 / 2.0) / 2.0 / (5.0 / 3.0))},
      {"scale, an octave up", 29, 81, 81.0f},
      {"plain scale, around BASEF and KEYCENTER", 27, 64, justPitch((5.0 / 4.0) / (5.0 / 3.0))},
      {"tun, key 69 at the base frequency's A", 28, 69, 69.0f},
      {"tun, the just third", 28, 64, 63.863f},
      {"tun, the just third two octaves down", 28, 40, 39.863f},
      {"tun, C", 28, 60, 60.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(pitchOf(c.temperament, c.key), c.pitch, 2e-3f);
  }
  // The unmapped slot (B) has ratio 0.
  EXPECT_EQ(t.records[29].keyTable[71], 0.0f);
  EXPECT_EQ(t.records[29].keyTable[59], 0.0f);

  // Note on with the mapped scale selected: key 69 at the map's 440 Hz. The
  // bad scale goes first: its error would count in every load's footer.
  std::filesystem::remove(folder / "0bad.scl");
  load("TEMPERAMENT 29\r\nLAYER\r\nOUT = FREQ * 0.001\r\n");
  for (const auto& [key, hz] : {std::pair{69, 440.0f}, std::pair{64, 330.0f}, std::pair{81, 880.0f}}) {
    noteOn(plugin(), key, 127, 0, 0, 0, plugin().samplepos.load(), kNoTime, 1);
    EXPECT_NEAR(render()[0][5] * 1000.0f, hz, 0.01f) << key;
    for (int i = 0; i < kPostSectionIndex; ++i)
      if (voice(i).frequencyAndState > 0.0f) voice(i).frequencyAndState = 0.0f;
    render();
  }
}

}  // namespace
}  // namespace velostrin::test
