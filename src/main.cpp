// The tw executable: everything lives in the core library.
#include "front.h"

int main(int argc, char** argv) { return tw::Main(argc, argv); }
