// The desktop program's entry.
#include "app/startup.hpp"

int main(int argc, char** argv) { return varnello::desktop::run(argc, argv); }
