#include "parallel.h"
namespace velmora {
void for_each_parallel(std::size_t count, const std::function<void(std::size_t)>& task) {
    for (std::size_t i = 0; i < count; ++i) task(i);
}
}  // namespace velmora
