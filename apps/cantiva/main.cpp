// Cantiva: the live player in a window of its own.
#include "window/start.hpp"

int main(int argc, char** argv) { return orvane::window::gui_main(argc, argv); }
