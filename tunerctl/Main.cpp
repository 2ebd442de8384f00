// tunerctl's entry on every platform: the command line, without the program's own name, to the
// portable core, over the system it runs on.
#include <memory>
#include <string>
#include <vector>

#include "Ports.h"
#include "TunerCtl.h"

int main(int argc, char** argv) {
  const std::unique_ptr<tunerctl::Platform> system = tunerctl::MakeSystem();
  return tunerctl::Main(tunerctl::CommandLine(argc, argv), *system);
}
