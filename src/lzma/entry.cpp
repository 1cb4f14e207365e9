/*
 * Hands the command line to lzma::run, whose result becomes the exit status.
 */
#include "lzma/main.h"

int main(int argc, char **argv) { return lzma::run(argc, argv); }
