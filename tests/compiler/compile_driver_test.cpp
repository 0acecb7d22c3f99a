#include "compiler/compile_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "compiler/compiler_state.h"
#include "compiler/layer_record.h"
#include "compiler_fixture.h"
#include "core/text_format.h"
#include "language/operation.h"

namespace velostrin {
namespace {

namespace fs = std::filesystem;
using test::CompilerFixture;
using test::writeFile;

class CompileDriverLoad : public CompilerFixture {};

// A small instrument restored the way a host restores a project: through the
// dispatcher's setChunk, which reloads the instrument it names.
TEST_F(CompileDriverLoad, PublishesCommonPostAndLayersThroughSetChunk) {
  setSettings("DEBUG 3\r\n");
  const std::string path = writeInstrument("small.txt",
                                           "k = 3\r\n"               // 1 COMMON
                                           "OUT = k\r\n"             // 2
                                           "POST\r\n"                // 3
                                           "OUT = OUT * 0.5\r\n"     // 4
                                           "LAYER\r\n"               // 5
                                           "a = 1\r\n"               // 6
                                           "unused = a * 7\r\n"      // 7
                                           "OUT = a + k\r\n"         // 8
                                           "LAYER\r\n"               // 9
                                           "b = 2\r\n"               // 10
                                           "IF b > 1 GOTO done\r\n"  // 11
                                           "OUT = b\r\n"             // 12
                                           "LABEL done\r\n"          // 13
                                           "OUT2 = b\r\n");          // 14
  std::vector<char> chunk(sizeof(PluginChunk), '\0');
  std::memcpy(chunk.data(), path.data(), path.size());
  dispatch(vst::effSetChunk, 0, static_cast<vst::VstIntPtr>(chunk.size()), chunk.data());
  Plugin& p = plugin();
  const std::string text = log();

  ASSERT_EQ(errors(), 0) << text;
  ASSERT_EQ(sections(), 2);  // two LAYERs published
  ASSERT_GE(p.layers.count, 4);

  // POST in record 0: COMMON's k = 3 and OUT = k, then the POST statement
  // that reads OUT.
  const LayerRecord& post = record(0);
  ASSERT_EQ(post.operationCount, 3) << text;
  EXPECT_EQ(post.operations[0].destination, 0);  // k
  EXPECT_EQ(post.operations[1].destination, kOutSlot);
  EXPECT_EQ(post.operations[2].destination, kOutSlot);
  EXPECT_EQ(post.operations[2].opcode, kOpProd);
  EXPECT_EQ(p.voices.voices[kPostSectionIndex].operationCount, 3);

  // LAYER 1 in record 1: COMMON's OUT = k is dead (OUT is written again
  // unconditionally) and so is the temporary nobody reads.
  const LayerRecord& first = record(1);
  ASSERT_EQ(first.operationCount, 3) << text;
  EXPECT_EQ(first.operations[0].destination, 0);  // k
  EXPECT_EQ(first.operations[1].destination, 2);  // a, after COMMON's k and 3
  EXPECT_EQ(first.operations[2].destination, kOutSlot);
  EXPECT_EQ(first.operations[2].opcode, kOpSum);
  // The COMMON prefix of the slots: k, then the constant 3.
  ASSERT_EQ(first.slotCount, 6);
  EXPECT_EQ(first.initialSlots[0][1], 3.0f);
  EXPECT_EQ(first.initialSlots[1][1], 3.0f);

  // LAYER 2 in record 2: after an IF nothing hides an earlier write, so
  // COMMON's OUT = k stays; the IF jumps to the operation before the
  // labelled one.
  const LayerRecord& second = record(2);
  ASSERT_EQ(second.operationCount, 6) << text;
  EXPECT_EQ(second.operations[3].opcode, kOpIf);
  EXPECT_EQ(second.operations[3].jumpTarget, 4);
  EXPECT_EQ(second.initialSlots[0][1], 3.0f);

  // The log lines of the sections, at DEBUG 2 and 3.
  EXPECT_NE(text.find("**** Opening file \"" + path + "\"\r\nLine 1, Start of COMMON section\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Line 3, End of COMMON section\r\nLine 3, Start of POST section\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Line 5, End of POST section\r\nLine 5, Start of LAYER 1\r\n"), std::string::npos);
  EXPECT_NE(text.find("Line 9, Start of LAYER 2\r\n"), std::string::npos);
  EXPECT_EQ(text.find("Line 9, End of"), std::string::npos);
  EXPECT_NE(text.find("Line 15, End of FILE.\r\n"), std::string::npos);
  EXPECT_NE(text.find(CompilerFixture::header(6, path)), std::string::npos);
  EXPECT_NE(text.find("************ End of instruction, line 6, file " + path + "\r\n\r\n"),
            std::string::npos);
  const char* listing =
      "Line 9, Start of LAYER 2\r\n"
      "Layer # 1, operation # 0 (HOLD: 0): k = COPY( 3 ) (Function # -1, 1 operands + num: 0)\r\n"
      "Layer # 1, operation # 1 (HOLD: 0): a = COPY( 1 ) (Function # -1, 1 operands + num: 0)\r\n"
      "Layer # 1, operation # 2 (HOLD: 0): OUT = SUM ( a k ) (Function # 0, 2 operands + num: 0)\r\n"
      "Layer # 1, result slot # 0, Value: 0.000000, isconst: 0, Name: k\r\n"
      "Layer # 1, result slot # 1, Value: 3.000000, isconst: 1, Name: 3\r\n";
  EXPECT_NE(text.find(listing), std::string::npos) << text;
  EXPECT_NE(text.find("Layer # 0, operation # 2 (HOLD: 0): OUT = PROD( OUT 0.5 ) (Function # 2, 2 operands + "
                      "num: 0)\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("Layer # 2, operation # 3: IF $00002 > $00004 GOTO opslot \"done\"\r\n"),
            std::string::npos);
  EXPECT_NE(
      text.find(
          "Layer # 2, operation # 5 (HOLD: 0): OUT2 = COPY( b ) (Function # -1, 1 operands + num: 0)\r\n"
          "Layer # 2, operation # 5 has the label done\r\n"),
      std::string::npos);

  // The footer.
  EXPECT_NE(text.find(std::string(CompilerFixture::kRule) + "****************** File \"" + path + "\"\r\n" +
                      "****************** COMPILATION OK: 0 ERRORS DETECTED. ******************\r\n" +
                      CompilerFixture::kRule),
            std::string::npos);
}

class CompileDriverErrors : public CompilerFixture {
 protected:
  std::string compileText(const std::string& text, const std::string& settings = "DEBUG 1\r\n") {
    setSettings(settings);
    path_ = writeInstrument("errors.txt", text);
    return load(path_);
  }
  std::string path_;
};

struct ErrorCase {
  const char* source;   // line 2 of the file, after "a = 1"
  const char* message;  // the text after "ERROR: "
  int errors;
};

// The one-entry error shape: header, "ERROR: " message, the raw line.
TEST_F(CompileDriverErrors, LineErrorsAreLoggedAndCountedOnce) {
  const ErrorCase cases[] = {
      {"x = \"abc", "unmatched quotes (1)", 1},
      {"x = 1,", "invalid line terminator", 1},
      {"x = (1", "unmatched parenthesis", 1},
      {"x = SIN(", "unmatched parenthesis", 1},
      {"x = y = 1", "too many equal signs (2)", 1},
      {"x =", "equal sign can not be last character", 1},
      {"LAST x = 1", nullptr, 0},  // in COMMON: deferred, no error
      {"KEYSWITCH \"K\", 0", "KEYSWITCH. At least 7 parameters needed", 1},
      {"INCLUDE nofile.txt", "invalid INCLUDE syntax", 1},
      {"LAYER 2", "LAYER. No symbols allowed after keyword", 1},
      {"POST POST", "POST. No symbols allowed after keyword", 1},
  };
  for (const ErrorCase& c : cases) {
    const std::string text = compileText(std::string("a = 1\r\n") + c.source + "\r\nb = 2\r\n");
    EXPECT_EQ(errors(), c.errors) << c.source << "\n" << text;
    if (c.message) {
      EXPECT_NE(
          text.find(CompilerFixture::header(2, path_) + "ERROR: " + c.message + "\r\n" + c.source + "\r\n"),
          std::string::npos)
          << c.source << "\n"
          << text;
    }
  }
}

// A shape error is counted when the next line is read: the header of the
// failing line follows with an empty line.
TEST_F(CompileDriverErrors, ShapeErrorIsCountedWhenTheNextLineIsRead) {
  std::string source;
  for (int i = 1; i <= 6; ++i) source += "a" + std::to_string(i) + " = 1\r\n";
  source += "x = (1\r\n";  // line 7
  source += "y = 2\r\n";   // line 8
  const std::string text = compileText(source);
  EXPECT_EQ(errors(), 1);
  const std::string expected = CompilerFixture::header(7, path_) +
                               "ERROR: unmatched parenthesis\r\nx = (1\r\n" +
                               CompilerFixture::header(7, path_) + "\r\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

TEST_F(CompileDriverErrors, SectionAndDeferralErrors) {
  const std::string text = compileText(
      "LAYER\r\n"              // 1
      "LAST x = 1\r\n"         // 2
      "FEND y = 1\r\n"         // 3
      "POST\r\n"               // 4
      "INCLUDE \"a.txt\"\r\n"  // 5
      "a = 1\r\n");
  EXPECT_EQ(errors(), 4) << text;
  EXPECT_NE(text.find(CompilerFixture::header(2, path_) +
                      "ERROR: LAST construct only in COMMON section\r\nLAST x = 1\r\n"),
            std::string::npos);
  EXPECT_NE(text.find(CompilerFixture::header(3, path_) +
                      "ERROR: FEND construct only in COMMON section\r\nFEND y = 1\r\n"),
            std::string::npos);
  EXPECT_NE(
      text.find(CompilerFixture::header(4, path_) + "ERROR: POST only after COMMON section\r\nPOST\r\n"),
      std::string::npos);
  EXPECT_NE(text.find(CompilerFixture::header(5, path_) +
                      "ERROR: INCLUDE only in COMMON section\r\nINCLUDE \"a.txt\"\r\n"),
            std::string::npos);
  // The footer names the file and the count, and raises the DEBUG level.
  EXPECT_NE(text.find("****************** File \"" + path_ +
                      "\"\r\n****************** 4 ERRORS DETECTED.\r\n"
                      "****************** PLEASE CONTACT "),
            std::string::npos);
  EXPECT_GE(plugin().log.debugLevel, 1);
}

TEST_F(CompileDriverErrors, StatementErrorsAreCountedAndTheStatementsCompilerLogsThem) {
  const std::string text = compileText("a = NOSUCHFUNCTION(1)\r\nb = 1\r\n");
  EXPECT_EQ(errors(), 1) << text;
}

TEST_F(CompileDriverErrors, MissingFilesAreOneError) {
  setSettings("DEBUG 1\r\n");
  const std::string missing = (folder_ / "nothere.txt").string();
  const std::string text = load(missing);
  EXPECT_EQ(errors(), 1);
  EXPECT_NE(text.find("**************** ERROR: file \"" + missing +
                      "\" does not exist or can not open for reading. Skipping file\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("****************** 1 ERRORS DETECTED.\r\n"), std::string::npos);
}

TEST_F(CompileDriverErrors, GivesUpAfterTwentyThousandErrors) {
  std::string source = "VSTVARS 5\r\n";
  source.reserve(20100 * 12);
  for (int i = 0; i < 20005; ++i) source += "x = \"\r\n";
  const std::string text = compileText(source, "");
  // The give-up happens once the count passes 20000; the counting of the
  // pending shape error comes first on that pass.
  EXPECT_EQ(errors(), 20001);
  EXPECT_NE(text.find("************\r\n************ TOO MANY CONSECUTIVE ERRORS: corrupted file or not an "
                      "INSTRUMENT file\r\n************\r\n************ GIVING UP\r\n************\r\n"),
            std::string::npos);
  EXPECT_EQ(plugin().engine.vstVarCount, 0);
  EXPECT_EQ(effect_->numParams, 0);  // the host sees no parameters
  EXPECT_EQ(plugin().log.debugLevel, 1);
}

class CompileDriverFiles : public CompilerFixture {};

TEST_F(CompileDriverFiles, KeywordFollowedByEqualSignIsAStatement) {
  const std::string path =
      writeInstrument("stmt.txt", "SAMPLE = 3\r\nDEBUG = 2\r\nLAYER\r\nOUT = SAMPLE + DEBUG\r\n");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 0) << text;
  ASSERT_EQ(sections(), 1);
  EXPECT_EQ(record(1).operationCount, 3);
  EXPECT_EQ(plugin().log.debugLevel, 0);
}

TEST_F(CompileDriverFiles, ContinuationLinesJoinWithoutABlank) {
  const std::string path = writeInstrument("cont.txt",
                                           "LAYER\r\n"
                                           "OUT = 1/\r\n"
                                           "0 + 2 /\r\n"  // "OUT = 10 + 2 " and then the end of the file
  );
  const std::string text = load(path);
  EXPECT_EQ(errors(), 0) << text;
  ASSERT_EQ(sections(), 1);
  const LayerRecord& r = record(1);
  ASSERT_EQ(r.operationCount, 1);
  // 10 + 2, folded or not: the operation writes OUT from the constants.
  EXPECT_EQ(r.operations[0].destination, kOutSlot);
}

TEST_F(CompileDriverFiles, ByteOrderMarkAndLineEndsAreBlanks) {
  const std::string path = writeInstrument("bom.txt", "\xEF\xBB\xBFLAYER\r\nOUT = 1\nVAR1 = 2");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 0) << text;
  ASSERT_EQ(sections(), 1);
  EXPECT_EQ(record(1).operationCount, 2);
}

TEST_F(CompileDriverFiles, MidiOutInCommonCreatesAPostSection) {
  const std::string path = writeInstrument("midiout.txt", "x = 1\r\nMIDIOUT 7, 0, 1, x\r\n");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 0) << text;
  EXPECT_EQ(sections(), 0);  // POST published, no LAYER
  ASSERT_GE(record(0).operationCount, 1);
  EXPECT_EQ(record(0).operations[record(0).operationCount - 1].opcode, kOpMidiOut);
  EXPECT_GT(plugin().voices.voices[kPostSectionIndex].frequencyAndState, 0.0f);
}

TEST_F(CompileDriverFiles, IncludeNestsThreeDeepAndRefusesTheFourth) {
  setSettings("DEBUG 2\r\n");
  // Backslashes in INCLUDE paths work on every platform.
  writeFile(dataFolder() / "inc" / "one.txt", "VAR1 = 1\r\nINCLUDE \"inc\\two.txt\"\r\n");
  writeFile(dataFolder() / "inc" / "two.txt", "VAR2 = 2\r\nINCLUDE \"inc\\three.txt\"\r\n");
  writeFile(dataFolder() / "inc" / "three.txt", "VAR3 = 3\r\nINCLUDE \"inc\\four.txt\"\r\n");
  writeFile(dataFolder() / "inc" / "four.txt", "VAR4 = 4\r\n");
  const std::string path = writeInstrument("include.txt", "INCLUDE \"inc\\one.txt\"\r\nLAYER\r\nOUT = 0\r\n");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 1) << text;
  EXPECT_NE(
      text.find("**************** ERROR: too many INCLUDE level. Check if there is a loop. Ignoring this "
                "file\r\n"),
      std::string::npos);
  const std::string three = platform::joinPath(dataFolder().string(), platform::nativePath("inc\\three.txt"));
  EXPECT_NE(
      text.find("INCLUDE \"inc\\three.txt\"\": including file \"" + three + "\"\r\nNesting level: 3\r\n"),
      std::string::npos)
      << text;
  // VAR1 .. VAR3 compiled into COMMON, VAR4 not.
  const LayerRecord& r = record(1);
  std::vector<int32_t> destinations;
  for (int i = 0; i < r.operationCount; ++i) destinations.push_back(r.operations[i].destination);
  EXPECT_EQ(destinations,
            (std::vector<int32_t>{kVarSlotBase - 1, kVarSlotBase - 2, kVarSlotBase - 3, kOutSlot}));
}

TEST_F(CompileDriverFiles, LastLinesReplayAtEveryLayerAndFendOnceAtTheEnd) {
  const std::string path = writeInstrument("last.txt",
                                           "LAST VAR1 = 1\r\n"
                                           "FEND VAR2 = 2\r\n"
                                           "LAYER\r\n"
                                           "OUT = 0\r\n"
                                           "LAYER\r\n"
                                           "OUT = 0\r\n");
  const std::string text = load(path);
  EXPECT_EQ(errors(), 0) << text;
  ASSERT_EQ(sections(), 2);
  auto destinations = [&](const LayerRecord& r) {
    std::vector<int32_t> d;
    for (int i = 0; i < r.operationCount; ++i) d.push_back(r.operations[i].destination);
    return d;
  };
  EXPECT_EQ(destinations(record(1)), (std::vector<int32_t>{kOutSlot, kVarSlotBase - 1}));
  EXPECT_EQ(destinations(record(2)), (std::vector<int32_t>{kOutSlot, kVarSlotBase - 2, kVarSlotBase - 1}));
  // The replay files are gone after the load.
  EXPECT_FALSE(fs::exists(lastReplayPath(plugin())));
  EXPECT_FALSE(fs::exists(last2ReplayPath(plugin())));
  EXPECT_NE(lastReplayPath(plugin()).find("LAST_" + std::to_string(plugin().instanceNumber) + ".txt"),
            std::string::npos);
}

// LAST lines are compiled once and copied into the LAYERs whose slots match
// the first one's; the other LAYERs compile them line by line. Either way
// every LAYER gets the records a line-by-line compilation gives, which is
// what DEBUG 2 does (it logs each replayed statement, so it never copies).
TEST_F(CompileDriverFiles, LastLinesCopiedIntoLayersAreTheRecordsTheyCompileTo) {
  const std::string layer = "LAYER\r\na = 2\r\nb = a * 3\r\nOUT = b\r\n";
  const std::string text =
      "k = 0.5\r\n"
      "LAST c = PREV(c) * 0.25 + a * k\r\n"
      "LAST OUT = OUT + c + 0.125\r\n"
      "LAST IF c > 1 EXIT\r\n"
      "LAST OUT = OUT + FILT(1, OUT, 1000 + b, 0.5)\r\n" +
      layer + layer + layer +
      "LAYER\r\nb = 7\r\na = b + 1\r\nOUT = a\r\n" +  // other slots: compiled afresh
      layer +
      "LAYER\r\na = 2\r\nb = a * 3\r\nOUT = b\r\nOUT = OUT * b\r\n" +  // more operations
      "LAYER\r\na = 2\r\nb = a * 3\r\nc = 1\r\nOUT = b\r\n" +        // c exists already
      layer + "LAYER\r\na = 2\r\nb = a * 3\r\nOUT = b\r\nLABEL over\r\n" + layer;  // a label waits
  struct Compiled {
    std::vector<std::string> operations;
    std::vector<std::vector<float>> slots;
  };
  // What an operation's kind reads of its record (a compilation leaves the
  // fields a kind does not use as the table held them).
  auto describe = [](const OperationCode& op) {
    std::string d = formatString("%d %d %d %d %d %d %d %d %g %g [", op.opcode, op.destination, op.hold,
                                 op.keyLow, op.keyHigh, op.velocityLow, op.velocityHigh, op.execIfMcc,
                                 static_cast<double>(op.execIfMin), static_cast<double>(op.execIfMax));
    const int arguments = op.opcode == kOpOscg ? kMaxArguments : op.argumentCount;
    for (int a = 0; a < arguments; ++a) d += formatString("%d ", op.arguments[a]);
    d += formatString("] %d", op.argumentCount);
    if (op.opcode != kOpCopy && op.opcode != kOpIf) d += formatString(" selector %d", op.selector);
    if (op.opcode == kOpIf) d += formatString(" %d to %d", op.comparison, op.jumpTarget);
    return d + "\n";
  };
  auto compile = [&](const char* settings) {
    setSettings(settings);
    const std::string path = writeInstrument("last_copies.txt", text);
    const std::string log = load(path);
    EXPECT_EQ(errors(), 0) << log;
    Compiled c;
    for (int i = 1; i <= sections(); ++i) {
      const LayerRecord& r = record(i);
      std::string operations;
      for (int k = 0; k < r.operationCount; ++k) operations += describe(r.operations[k]);
      c.operations.push_back(operations);
      c.slots.emplace_back(r.initialSlots[0], r.initialSlots[0] + r.slotCount);
    }
    return c;
  };
  const Compiled copied = compile("");
  ASSERT_EQ(sections(), 10);
  const Compiled compiled = compile("DEBUG 2\r\n");
  ASSERT_EQ(sections(), 10);
  for (size_t i = 0; i < copied.operations.size(); ++i) {
    SCOPED_TRACE("LAYER " + std::to_string(i + 1));
    EXPECT_GT(copied.operations[i].size(), 0u);
    EXPECT_EQ(copied.operations[i], compiled.operations[i]);
    EXPECT_EQ(copied.slots[i], compiled.slots[i]);
  }
}

TEST_F(CompileDriverFiles, SectionsBeyondTheCountedRecordsAreRefused) {
  // The pre-scan does not follow INCLUDE: the included LAYERs are not counted.
  writeFile(
      dataFolder() / "layers.txt",
      "LAYER\r\nOUT = 1\r\nLAYER\r\nOUT = 2\r\nLAYER\r\nOUT = 3\r\nLAYER\r\nOUT = 4\r\nLAYER\r\nOUT = 5\r\n");
  const std::string path = writeInstrument("many.txt", "INCLUDE \"layers.txt\"\r\nOUT = 5\r\n");
  const std::string text = load(path);
  // Records: POST, two LAYERs and the spare; the spare takes a third LAYER.
  ASSERT_EQ(plugin().layers.count, 4);
  EXPECT_EQ(errors(), 2) << text;
  // Each refused LAYER is named by its own number.
  const std::string layers = (dataFolder() / "layers.txt").string();
  for (int layer = 4; layer <= 5; ++layer)
    EXPECT_NE(text.find(header(2 * layer - 1, layers) + "ERROR: LAYER " + std::to_string(layer) +
                        " can not be compiled: only 2 sections were found before compiling (sections of "
                        "INCLUDE files are not counted). Ignoring its lines\r\nLAYER\r\n"),
              std::string::npos)
        << text;
  EXPECT_EQ(sections(), 3);
  EXPECT_EQ(record(3).operationCount, 1);
}

TEST_F(CompileDriverFiles, ARefusedSectionIsNamedAsItStands) {
  setSettings("");
  // A file that includes itself: each nesting level's LAYER comes after the
  // deeper ones, the first three levels end with a spare section, and the
  // pre-scan counted one LAYER.
  const std::string self = (folder_ / "self.txt").string();
  writeInstrument("self.txt", "INCLUDE \"" + self + "\"\r\nLAYER\r\nOUT = 1\r\n");
  std::string text = load(self);
  EXPECT_EQ(errors(), 3) << text;  // the fourth level, LAYER 3 and LAYER 4
  for (int layer = 3; layer <= 4; ++layer)
    EXPECT_NE(text.find("ERROR: LAYER " + std::to_string(layer) +
                        " can not be compiled: only 2 sections were found before compiling (sections of "
                        "INCLUDE files are not counted). Ignoring its lines\r\n"),
              std::string::npos)
        << text;

  // Without any INCLUDE: a file whose pre-scan gave up on its broken lines
  // before reaching the LAYERs has no record for any of them.
  std::string source;
  for (int i = 0; i < 21; ++i) source += "x = (\r\n";
  source += "LAYER\r\nOUT = 1\r\nLAYER\r\nOUT = 2\r\n";
  const std::string broken = writeInstrument("broken.txt", source);
  text = load(broken);
  ASSERT_EQ(plugin().layers.count, 0);
  EXPECT_EQ(errors(), 23) << text;
  for (int layer = 1; layer <= 2; ++layer)
    EXPECT_NE(text.find(header(20 + 2 * layer, broken) + "ERROR: LAYER " + std::to_string(layer) +
                        " can not be compiled: only 0 sections were found before compiling. Ignoring its "
                        "lines\r\nLAYER\r\n"),
              std::string::npos)
        << text;
  EXPECT_EQ(text.find("INCLUDE files"), std::string::npos) << text;
}

TEST_F(CompileDriverFiles, SettingsIniRefusesSectionsAndMidiOut) {
  setSettings("LAYER\r\nx = 1\r\nMIDIOUT 7, 0, 1, x\r\nPOST\r\n");
  const std::string text = load(".");
  EXPECT_EQ(errors(), 3) << text;
  const std::string settings = (dataFolder() / "Settings.ini").string();
  EXPECT_NE(text.find(CompilerFixture::header(1, settings) +
                      "ERROR: LAYER can not be used in Settings.ini\r\nLAYER\r\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ERROR: MIDIOUT can not be used in Settings.ini\r\n"), std::string::npos);
  EXPECT_NE(text.find("ERROR: POST can not be used in Settings.ini\r\n"), std::string::npos);
  EXPECT_EQ(plugin().ui.midiOutCompiled, 0);
  // An instrument after such a Settings.ini gets no POST section from it.
  const std::string path = writeInstrument("plain.txt", "LAYER\r\nOUT = x\r\n");
  // Its footer counts the three errors of Settings.ini above it.
  const std::string second = load(path);
  EXPECT_EQ(errors(), 3) << second;
  EXPECT_NE(second.find("3 ERRORS DETECTED"), std::string::npos) << second;
  EXPECT_EQ(sections(), 1);
  EXPECT_EQ(record(0).operationCount, 0);
}

TEST_F(CompileDriverFiles, SettingsStatementsArePartOfCommon) {
  setSettings("base = 5\r\n");
  const std::string path = writeInstrument("uses.txt", "LAYER\r\nOUT = base\r\n");
  load(path);
  EXPECT_EQ(errors(), 0) << log();
  // Settings.ini's base = 5 runs first in the LAYER.
  ASSERT_EQ(record(1).operationCount, 2);
  EXPECT_EQ(record(1).operations[0].destination, 0);
  EXPECT_EQ(record(1).initialSlots[0][1], 5.0f);
}

}  // namespace
}  // namespace velostrin
