#!/usr/bin/env python3
"""Writes the fuzzers' dictionaries (fuzz/dict/*.dict) from the sources: the
language's function names and directive names, the statement keywords, and
the chunk ids of the audio formats. Run it again after adding a function or
a directive."""
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return f.read()


def entry(word):
    out = []
    for ch in word:
        c = ord(ch)
        if ch in '"\\' or c < 32 or c > 126:
            out.append("\\x%02X" % c)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def write(name, words):
    os.makedirs(os.path.join(ROOT, "fuzz", "dict"), exist_ok=True)
    with open(os.path.join(ROOT, "fuzz", "dict", name), "w", encoding="utf-8") as f:
        for w in sorted(set(words)):
            f.write(entry(w) + "\n")


builtins = read("src/language/builtin_table.cpp")
rows = re.search(r"kFunctionRows\[[^\]]*\] = \{(.*?)\};", builtins, re.S).group(1)
functions = [m.split()[0].lstrip("*") for m in re.findall(r'"([^"]+)"', rows)]
functions = [f for f in functions if re.match(r"^[A-Z][A-Z0-9_]*$", f)]
directives = re.findall(r'\{"([A-Z0-9_]+)",', read("src/compiler/directive_table.cpp"))
keywords = ["LABEL", "MIDIOUT", "IF", "GOTO", "EXIT", "HOLD", "EXECIF", "LAYER", "POST", "MIDIPOST",
            "MCC", "VAR", "IN", "OUT", "IN1", "OUT1", "SENDS1", "GAIN", "NOTE", "ONVEL", "AFTER", "DTRIG",
            "DDUR", "OFFVEL", "PREV", "ACTIVATE", "LOADTAPE", "STATUS"]
language = functions + directives + keywords
language += [f + "(" for f in functions]
language += ["=", "(", ")", ",", ";", "\"", "\r\n", "#", "==", "<=", ">=", "!=", "&&", "||", "1e30", "-1",
             "NaN", "inf", "0.5", "127", "65536", "2147483647"]
write("statement_line.dict", language)
write("instrument_file.dict", language + ["\"row.wav\"", "\"take.tap\"", "\"Temperaments/scale.scl\"",
                                          "\"Temperaments/map.kbm\"", "\"Temperaments/tuning.tun\"",
                                          "\"S\"", "\"Sg\"", "LOADTAPE take.tap"])

write("audio_file.dict", ["RIFF", "RIFX", "WAVE", "fmt ", "data", "fact", "LIST", "smpl", "cue ", "FORM",
                          "AIFF", "AIFC", "COMM", "SSND", "FVER", "NONE", "sowt", "fl32", "FL32", "fl64",
                          "FL64", "twos", "in24", "in32", "ulaw", "alaw", "\x01\x00", "\x03\x00",
                          "\xfe\xff", "\x40\x0e\xbb\x80\x00\x00\x00\x00\x00\x00", "\xff\xff\xff\xff",
                          "\x00\x00\x00\x80"])
write("tuning_file.dict", ["!", "\r\n", "/", ".", "cents", "[Tuning]", "[Exact Tuning]", "[Scale Begin]",
                           "[Scale End]", "[Functional Tuning]", "[Mapping]", "[Assignment]", "note ",
                           "basefreq", "Format", "Note 69=", "x", "1200.0", "3/2", "-50.0", "1e30",
                           "2147483647"])
write("tape_file.dict", [", ", "\r\n", "0.0", "0.25", "60.0", "1007.0", "100.0", "-1", "16", "1e30",
                         "nan", "inf", "2147483647", "136", "137", "138"])
