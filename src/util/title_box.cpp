// The box of dashes a title is printed in.
#include "title_box.h"

#include <iostream>

namespace velmora {

void maketitle(const std::string& title) {
    const std::string rule(title.size() + 4, '-');
    std::cout << rule << std::endl;
    std::cout << "| " << title << " |" << std::endl;
    std::cout << rule << std::endl;
}

}  // namespace velmora
