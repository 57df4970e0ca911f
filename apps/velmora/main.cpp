// velmora: the command-line program over the library.
#include "AppContext.hpp"

int main(int argc, char** argv) { return velmora::cli::runMain(argc, argv); }
