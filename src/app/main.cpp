// The varo-node-activator program: everything lives in the library; this
// file only hands over the command line.
#include "app/entry.h"

int main(int argc, char** argv) { return varo::RunActivator(argc, argv); }
