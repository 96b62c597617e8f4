#include "shell/run.hpp"

int main() {
    tallyfin::run();
    return 0;
}
