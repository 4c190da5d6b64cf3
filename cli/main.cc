#include "cli/front_end.h"

int main(int argc, char** argv) { return velmora_main(argc, argv); }
