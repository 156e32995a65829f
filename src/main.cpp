/*
 * Hands the command line to run_tavimo and returns its result.
 */
#include "app/tavimo.hh"

int main(int argc, char** argv) {
  return tavimo::run_tavimo(argc, argv);
}
