// Entry point; start-up lives in core/.
#include "core/core.h"

int main(int argc, char** argv) { return morva::morva_main(argc, argv); }
