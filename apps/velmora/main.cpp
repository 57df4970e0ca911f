// velmora: the command-line program over the library.
#include "Commands.hpp"

int main(int argc, char** argv) { return velmora::cli::runMain(argc, argv); }
