/*
 * Starts the program through run and exits with zero once it returns.
 */
#include "shell/startup/run.hpp"

int main() {
    tallyfin::run();
    return 0;
}
