// The variable files of services and templates, read once per run.
#include "env_files.h"

#include <map>
#include <mutex>

namespace velmora {

namespace {

// The files read this run by path, once keep_env_files_for_run() was called. The overview's
// probes read them from several threads at once.
struct file_cache {
    std::mutex mutex;
    bool enabled = false;
    std::map<std::string, std::shared_ptr<const envmanager>> files;
};

file_cache& cache() {
    static file_cache instance;
    return instance;
}

}  // namespace

void keep_env_files_for_run() {
    std::lock_guard lock(cache().mutex);
    cache().enabled = true;
}

std::shared_ptr<const envmanager> read_env_file(const std::string& path) {
    {
        std::lock_guard lock(cache().mutex);
        if (const auto it = cache().files.find(path); it != cache().files.end()) {
            return it->second;
        }
    }
    auto file = std::make_shared<envmanager>(path);
    if (!file->load()) {
        return nullptr;
    }
    std::lock_guard lock(cache().mutex);
    if (cache().enabled) {
        cache().files.emplace(path, file);
    }
    return file;
}

}  // namespace velmora
