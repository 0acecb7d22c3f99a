// What the directive handlers share: the line the compile driver hands them,
// the handler signature, the two shapes of a directive error and the small
// number routines the directives use.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compiler/number_ratio.h"  // parseNumberOrRatio, the third number routine
#include "core/text_format.h"

namespace velostrin {

class Plugin;

// One directive line as the compile driver hands it to a directive handler.
struct DirectiveLine {
  // The line as the driver's line reader tokenised it (statement mode):
  // comments cut, keyword first, single blanks, ending with one blank, a minus
  // sign set apart from the digits after it (tokenizeLine with
  // kTokenizeExpression). Handlers may rewrite it in place (it is the
  // driver's 8192-byte buffer).
  char* text;
  const char* rawLine;  // the source line as read (continuations joined), for messages
  int lineNumber;
  const char* path;  // the file being compiled
  int level;         // the driver's compile level (0 the instrument file, -5 Settings.ini, ...)
  // The four counts of the statement-mode tokenisation of `text`: double
  // quotes, separators (',' and ';' outside quotes), parentheses (4097 when a
  // ')' came first) and, in tokenCount, the '=' signs outside quotes.
  // Handlers that need the directive-mode word count tokenise rawLine again.
  int quoteCount, separatorCount, parenthesisCount, tokenCount;
};

// A directive handler: returns the number of errors to add to the load's error
// count (0 on success); it logs its own messages in the shapes below.
using DirectiveHandler = int (*)(Plugin& plugin, DirectiveLine& line);

// ---- Error shapes. Each logs at every DEBUG level and returns 1 (the count
// to add). ----

// One entry: "************ Line %d, file %s\r\n" "ERROR: " message "\r\n" raw
// line "\r\n". `message` is the text after "ERROR: ", without line end.
int directiveError(Plugin& plugin, const DirectiveLine& line, const char* message);
// The same with a printf-style message (C-locale numbers).
int directiveErrorFormat(Plugin& plugin, const DirectiveLine& line, const char* format, ...)
    VELOSTRIN_FORMAT_CHECK(3, 4);

// Four entries: the header "************ Line %d, file %s\r\n", the raw line,
// "\r\n", then `message` as given (it begins with "ERROR: " and ends with
// CR LF).
int directiveErrorAfterLine(Plugin& plugin, const DirectiveLine& line, const char* message);

// Three entries: the raw line, "\r\n", then the header
// "************ Line %d, file %s\r\n" and "ERROR: " message "\r\n" as one
// entry (no raw line after it). `message` is the text after "ERROR: ",
// without line end.
int directiveErrorLineFirst(Plugin& plugin, const DirectiveLine& line, const char* message);
int directiveErrorLineFirstFormat(Plugin& plugin, const DirectiveLine& line, const char* format, ...)
    VELOSTRIN_FORMAT_CHECK(3, 4);

// A warning, not counted: "************ Line %d, file %s\r\n" "Warning: "
// message "\r\n", logged at every DEBUG level.
void directiveWarningFormat(Plugin& plugin, const DirectiveLine& line, const char* format, ...)
    VELOSTRIN_FORMAT_CHECK(3, 4);

// True while the driver compiles the COMMON section.
bool inCommonSection(const Plugin& plugin);

// Whether `bytes` of new sample data for slot `slot` fit the instance's
// sample memory budget (MAXSAMPLEMEM), the data the slot holds now (which
// they replace) not counted: 0 when they fit, else the count of a counted
// error naming the line and the sizes.
int checkSampleMemory(Plugin& plugin, const DirectiveLine& line, const char* keyword, int32_t slot,
                      int64_t bytes);

// ---- Number routines (locale-independent). ----

// True when no number can be read at the start of text (after blanks), or the
// number is followed by something other than the end of the text or a blank.
bool isInvalidNumber(const char* text);

// max(x, 0.001).
float atLeastOneThousandth(float x);

// parseNumberOrRatio(text, default): declared in compiler/number_ratio.h.

// The standard formatted-input reads the directives use: a "%d" or "%f" read
// at the start of text (blanks skipped). A sign belongs to the number whether
// it is written directly before the digits or set apart from them by the
// statement-mode tokeniser ("- 4"). Return false and leave *out alone when
// nothing can be read.
// readReal also takes an exponent whose sign the statement-mode tokeniser set
// apart ("1e - 7"), whichever sign-joining mode produced the text.
bool readInteger(const char* text, int* out);
bool readReal(const char* text, float* out);

// The text after the keyword and its blank in a tokenised directive line.
const char* textAfterKeyword(const char* text, const char* keyword);

// The shape of a directive of plain numbers: no quotes, parentheses or '=',
// a separator count the directive allows, and a first parameter character
// from `firstCharacters`.
bool hasPlainShape(const DirectiveLine& line, const char* keyword, bool separatorsAllowed,
                   const char* firstCharacters);
// The first characters of a parameter that is a number.
constexpr const char* kSignOrDigit = "+-0123456789";

// A raw directive line tokenised again in directive mode: separators read
// " ; ", signs stay joined to their digits, `words` counts the items not
// separated by a separator (1 for a well-formed line).
struct DirectiveForm {
  std::vector<char> text;
  int quotes = 0, separators = 0, parentheses = 0, words = 0;

  explicit DirectiveForm(const char* rawLine);
  // The parameters: the text after the keyword and its blank.
  const char* parameters() const;

  static constexpr size_t kCapacity = 8191;
};

// One parameter of a directive-mode line: a quoted text or a number.
struct DirectiveParameter {
  bool isText = false;
  bool validNumber = false;
  std::string text;  // a text's characters, without the quotes
  double number = 0.0;
};

// Reads the parameters of a directive-mode line one at a time: a parameter
// starting with a double quote is the text up to the next double quote;
// anything else must be one number. Each read moves past the parameter's
// separator.
class DirectiveParameterReader {
 public:
  explicit DirectiveParameterReader(const char* text) : at_(text) {}
  bool atEnd() const { return *at_ == '\0'; }
  DirectiveParameter read();

 private:
  const char* at_;
};

}  // namespace velostrin
