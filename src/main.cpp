// The process entry: the command table decides everything else.
#include <filesystem>

#include "assertion.h"
#include "dispatch.h"

namespace velmora {

// `assert` reports this place, where the entry hands the command line on.
int main(int argc, char** argv) {
    return dispatch::run(argc, argv,
                         {std::filesystem::path(__FILE__).filename(), __LINE__, "main"});
}

}  // namespace velmora

int main(int argc, char** argv) {
    return velmora::main(argc, argv);
}
