// velostrin-render: renders a VST 2.4 plug-in offline into a WAV file.
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return velostrin::render::runCommandLine(args, std::cout, std::cerr);
}
