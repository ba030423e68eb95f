#include "service/program.hpp"

int main(int, char** argv) { return quillo::runHalvane(argv[0]); }
