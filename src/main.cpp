#include <iostream>

#include "protocol/command_loop.h"

int main() {
    return CommandLoop(std::cin);
}
