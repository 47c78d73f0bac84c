#include <iostream>
#include <string_view>
#include <vector>

#include "app/cli.hpp"

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::cerr << "plexora: the window is not available in this build\n";
        return 1;
    }
    return plexora::run_cli(args, std::cout, std::cerr);
}
