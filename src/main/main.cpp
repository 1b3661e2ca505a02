/*
 * Passes the process arguments to murla::main and returns its exit status.
 */
#include "main/startup.h"

int main(int argc, char** argv) { return murla::main(argc, argv); }
