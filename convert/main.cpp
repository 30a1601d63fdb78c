/*
 * Hands the arguments, without the program's name, to RunCommand with descriptors 1 and 2.
 */
#include <string_view>
#include <vector>

#include "convert/ConvertCommand.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    return convert::RunCommand(arguments, 1, 2);
}
