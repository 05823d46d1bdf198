// The variable files of services and templates (service.env, _default.env), each read once
// per run once the program asks for it: a scan and the template runs after it share them.
#pragma once

#include <memory>
#include <string>

#include "envmanager.h"

namespace velmora {

// Makes every later read_env_file of a path that was read keep and reuse what was read.
void keep_env_files_for_run();

// Returns the environment file at `path` as read, or nullptr when it cannot be read (a
// missing file too, which is looked for again next time); prints nothing.
std::shared_ptr<const envmanager> read_env_file(const std::string& path);

}  // namespace velmora
