// Process entry of the executable.
#include "framework/fatal.hpp"
#include "startup.hpp"

namespace ravolen {

// Arguments are passed on by the platform and deliberately not read.
int process_entry(int, char**) { return framework::run_process_entry(application_main); }

}  // namespace ravolen

int main(int argc, char** argv) { return ravolen::process_entry(argc, argv); }
