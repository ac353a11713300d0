// hl-notify: desktop notifications about the time spent per category.
#include "hl_notify/cli.hpp"

int main(int argc, char** argv) { return hl_notify::run_cli(argc, argv); }
