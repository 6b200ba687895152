// The program's entry point.

#include "desktop/startup.hpp"

int main(int argc, char** argv) { vq::desktop::run_app(argc, argv); }
