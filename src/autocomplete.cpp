#include "autocomplete.h"
namespace velmora {
void autocomplete(const std::vector<std::string>&) {}
void autocomplete_list_commands() {}
}  // namespace velmora
