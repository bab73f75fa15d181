// cantiva-cli: the console program. Everything happens in the application
// library's dispatch.
#include "console/main.hpp"

int main(int argc, char** argv) { return orvane::main(argc, argv); }
